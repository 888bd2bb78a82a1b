// What the screen cannot tell: the window title while the program runs, the
// lines on standard error at the end.
#include <gtest/gtest.h>

#include "host/notices.h"

namespace {

using host::notices::Loss;

TEST(Notices, TitleAndExitLinesTellTroubleAndEveryKindOfLoss) {
    host::notices::reset();
    EXPECT_EQ(host::notices::title(), "Zemprax");
    EXPECT_TRUE(host::notices::exit_lines().empty());
    const uint64_t g0 = host::notices::generation();

    host::notices::set_trouble("the JACK server stopped");
    host::notices::add_loss(Loss::NotSent, 9273);
    host::notices::add_loss(Loss::InputOverflow, 5);
    host::notices::add_loss(Loss::Unframed, 0);  // nothing to tell
    EXPECT_NE(host::notices::generation(), g0);
    EXPECT_EQ(host::notices::title(), "Zemprax - the JACK server stopped - 5 bytes IN lost - 9273 bytes not sent");
    EXPECT_EQ(host::notices::exit_lines(), (std::vector<std::string>{
                                             "MIDI IN bytes lost: the card's input queue was full: 5",
                                             "MIDI OUT bytes not sent: no connection took them: 9273",
                                             "MIDI connection: the JACK server stopped",
                                         }));

    // The trouble passes: the title says so at once; the end still tells it.
    host::notices::set_trouble("");
    EXPECT_EQ(host::notices::title(), "Zemprax - 5 bytes IN lost - 9273 bytes not sent");
    EXPECT_EQ(host::notices::exit_lines().back(), "MIDI connection: the JACK server stopped (connected again since)");
}

}  // namespace
