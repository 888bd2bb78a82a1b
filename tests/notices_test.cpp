// What the screen cannot tell: the window title while the program runs, the
// lines on standard error at the end.
#include <gtest/gtest.h>

#include "pc/notices.h"

namespace {

using pc::notices::Loss;

TEST(Notices, TitleAndExitLinesTellTroubleAndEveryKindOfLoss) {
    pc::notices::reset();
    EXPECT_EQ(pc::notices::title(), "Zemprax");
    EXPECT_TRUE(pc::notices::exit_lines().empty());
    const uint64_t g0 = pc::notices::generation();

    pc::notices::set_trouble("the JACK server stopped");
    pc::notices::add_loss(Loss::NotSent, 9273);
    pc::notices::add_loss(Loss::InputOverflow, 5);
    pc::notices::add_loss(Loss::Unframed, 0);  // nothing to tell
    EXPECT_NE(pc::notices::generation(), g0);
    EXPECT_EQ(pc::notices::title(), "Zemprax - the JACK server stopped - 5 bytes IN lost - 9273 bytes not sent");
    EXPECT_EQ(pc::notices::exit_lines(), (std::vector<std::string>{
                                             "MIDI IN bytes lost: the card's input queue was full: 5",
                                             "MIDI OUT bytes not sent: no connection took them: 9273",
                                             "MIDI connection: the JACK server stopped",
                                         }));

    // The trouble passes: the title says so at once; the end still tells it.
    pc::notices::set_trouble("");
    EXPECT_EQ(pc::notices::title(), "Zemprax - 5 bytes IN lost - 9273 bytes not sent");
    EXPECT_EQ(pc::notices::exit_lines().back(), "MIDI connection: the JACK server stopped (connected again since)");
}

}  // namespace
