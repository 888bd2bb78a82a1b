// zemprax list FILE..., zemprax split IN DIR: the messages of a dump file,
// one a line in words (index, offset, length, maker, the universal sub-IDs,
// a checksum check), or each into a file of its own.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "formats/midi_decode.h"
#include "host/commands/commands.h"
#include "host/commands/files.h"
#include "host/commands/progress.h"
#include "host/tell.h"

namespace host::commands {

namespace {

namespace midi = formats::midi;

// What a file held, for its summary line.
struct Tally {
    uint64_t messages = 0, sysex = 0, ok = 0, bad = 0, unended = 0, stray_bytes = 0, cut = 0;
    bool whole() const { return bad == 0 && unended == 0 && stray_bytes == 0 && cut == 0; }
    std::string words() const {
        std::string s = Progress::count(messages, "message");
        if (sysex && sysex != messages) s += " (" + Progress::count(sysex) + " System Exclusive)";
        if (ok || bad) s += "; checksums: " + Progress::count(ok) + " OK, " + Progress::count(bad) + " BAD";
        if (unended) s += "; " + Progress::count(unended) + " without F7";
        if (cut) s += "; " + Progress::count(cut, "message") + " cut short";
        s += stray_bytes ? "; " + Progress::count(stray_bytes) + " stray bytes" : "; no stray bytes";
        return s;
    }
};

// Reads a file of any kind as its stream of bytes, into a splitter.
// A Standard MIDI File gives every event with `events`, or its System
// Exclusive messages alone (as convert takes them) without.
bool read_into(const std::string& name, const Options& options, bool events, midi::Splitter& splitter,
               std::string& error) {
    FileKind kind;
    std::string path;
    if (!kind_of(name, kind, error) || !host_path(name, options, true, path, error)) return false;
    InputFile in;
    if (!in.open(name, path, kind, events, error)) return false;
    Piece piece;
    while (in.next(piece, error)) splitter.feed(piece.bytes.data(), piece.bytes.size());
    if (!error.empty()) return false;
    splitter.end();
    return true;
}

// The words of a line of the listing (after index, offset and length).
std::string words_of(const uint8_t* m, size_t size) {
    if (m[0] != 0xF0) {
        std::string s;
        midi::describe(m, size, s);
        return s;
    }
    const midi::SysexFacts f = midi::sysex_facts(m, size);
    std::string s;
    if (f.universal) {
        s = f.realtime ? "Universal Real Time" : "Universal Non-Real Time";
        if (f.names.category) s += std::string(": ") + f.names.category;
        if (f.names.message) s += std::string(": ") + f.names.message;
        char dev[24];
        std::snprintf(dev, sizeof dev, " (device %02X)", f.device);
        s += dev;
    } else if (f.non_commercial) {
        s = "Non-Commercial (7D)";
    } else if (f.maker) {
        s = std::string(f.maker->name) + " (" + midi::maker_id_text(*f.maker) + ")";
    } else {
        s = "System Exclusive, maker not in the list";
    }
    if (f.check == midi::SysexFacts::Check::Ok) s += std::string("  ") + f.format + ", checksum OK";
    if (f.check == midi::SysexFacts::Check::Bad) {
        char c[64];
        std::snprintf(c, sizeof c, ", checksum BAD (%02X, expected %02X)", f.checksum, f.expected);
        s += std::string("  ") + f.format + c;
    }
    if (!f.ended) s += "  (no F7)";
    return s;
}

class Lister : public midi::Splitter::Sink {
public:
    Lister(const std::string& file, bool json) : file_(file), json_(json) {}
    const Tally& tally() const { return tally_; }

    void message(uint64_t offset, const uint8_t* m, size_t size, size_t in_stream) override {
        ++tally_.messages;
        if (m[0] == 0xF0) {
            ++tally_.sysex;
            const midi::SysexFacts f = midi::sysex_facts(m, size);
            if (f.check == midi::SysexFacts::Check::Ok) ++tally_.ok;
            if (f.check == midi::SysexFacts::Check::Bad) ++tally_.bad;
            if (!f.ended) ++tally_.unended;
        }
        line_.clear();
        if (json_) {
            start_json(offset, in_stream);
            line_ += ",\"index\":" + std::to_string(tally_.messages) + ",";
            midi::describe_json(m, size, line_);
            line_ += "}\n";
        } else {
            char head[64];
            std::snprintf(head, sizeof head, "%6llu  %10llu  %9s  ", static_cast<unsigned long long>(tally_.messages),
                          static_cast<unsigned long long>(offset),
                          (Progress::count(in_stream) + (in_stream == 1 ? " byte" : " bytes")).c_str());
            line_ += head;
            line_ += words_of(m, size);
            line_ += '\n';
        }
        std::fwrite(line_.data(), 1, line_.size(), stdout);
    }

    void stray(uint64_t offset, const uint8_t* data, size_t size, bool cut) override {
        (cut ? tally_.cut : tally_.stray_bytes) += cut ? 1 : size;
        line_.clear();
        if (json_) {
            start_json(offset, size);
            line_ += cut ? ",\"cut\":true,\"bytes\":\"" : ",\"stray\":true,\"bytes\":\"";
            midi::append_hex(data, std::min<size_t>(size, 64), line_);
            line_ += "\"}\n";
        } else {
            char head[64];
            std::snprintf(head, sizeof head, "%6s  %10llu  %9s  ", "-", static_cast<unsigned long long>(offset),
                          (Progress::count(size) + (size == 1 ? " byte" : " bytes")).c_str());
            line_ += head;
            line_ += cut ? "a message cut short: " : "stray bytes, in no message: ";
            midi::append_hex(data, std::min<size_t>(size, 16), line_);
            if (size > 16) line_ += " ...";
            line_ += '\n';
        }
        std::fwrite(line_.data(), 1, line_.size(), stdout);
    }

private:
    void start_json(uint64_t offset, size_t length) {
        line_ += "{\"file\":";
        midi::append_json_string(file_, line_);
        line_ += ",\"offset\":" + std::to_string(offset) + ",\"length\":" + std::to_string(length);
    }
    const std::string file_;
    const bool json_;
    Tally tally_;
    std::string line_;
};

// A name for a file of its own: letters, digits and - only.
std::string file_word(const std::string& s) {
    std::string w;
    for (const char c : s) w += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '-';
    return w.empty() ? "message" : w;
}

class Writer : public midi::Splitter::Sink {
public:
    Writer(const std::string& dir, const Options& options) : dir_(dir), options_(options) {}
    const Tally& tally() const { return tally_; }
    const std::string& error() const { return error_; }
    const std::vector<std::string>& written() const { return written_; }

    void message(uint64_t, const uint8_t* m, size_t size, size_t) override {
        ++tally_.messages;
        if (!error_.empty()) return;
        std::string word;
        if (m[0] == 0xF0) {
            ++tally_.sysex;
            const midi::SysexFacts f = midi::sysex_facts(m, size);
            if (!f.ended) ++tally_.unended;
            word = f.universal ? "Universal" : f.maker ? midi::maker_short_name(*f.maker) : "SysEx";
        } else {
            word = midi::kind_key(midi::kind_of(m, size));
        }
        char index[24];
        std::snprintf(index, sizeof index, "%04llu-", static_cast<unsigned long long>(tally_.messages));
        const std::string name = (std::filesystem::path(dir_) / (index + file_word(word) + ".syx")).string();
        OutputFile out;
        std::string path;
        if (!host_path(name, options_, false, path, error_) || !out.open(name, path, FileKind::Raw, OutputFile::Mode::Replace, error_) ||
            !out.write(m, size, error_) || !out.commit(error_))
            return;
        written_.push_back(name);
    }
    void stray(uint64_t, const uint8_t*, size_t size, bool cut) override { (cut ? tally_.cut : tally_.stray_bytes) += cut ? 1 : size; }

private:
    const std::string dir_;
    const Options& options_;
    Tally tally_;
    std::string error_;
    std::vector<std::string> written_;
};

// The drives --drive names are there; told when not.
bool drives_there(const Options& options, Progress& progress) {
    std::string error;
    if (check_drives(options, error)) return true;
    progress.note(told(error));
    return false;
}

}  // namespace

int list(const Options& options) {
    const CommandLine& c = options.command;
    Progress progress(false);
    std::string error;
    if (!drives_there(options, progress)) return kUsage;
    bool whole = true;
    for (const std::string& name : c.inputs) {
        if (c.inputs.size() > 1 && !c.json) std::printf("%s:\n", name.c_str());
        Lister lister(name, c.json);
        midi::Splitter splitter(lister);
        const bool read = read_into(name, options, true, splitter, error);
        std::fflush(stdout);
        if (!read) {
            progress.note(told(error));
            return error.find("unknown kind of file") != std::string::npos ? kUsage : kNotDone;
        }
        if (!c.quiet || !lister.tally().whole()) {
            const std::string line = "list: " + name + ": " + lister.tally().words();
            progress.note(lister.tally().whole() ? line : told(line));
        }
        whole = whole && lister.tally().whole();
    }
    return whole ? kDone : kNotDone;
}

int split(const Options& options) {
    const CommandLine& c = options.command;
    Progress progress(false);
    std::string error;
    if (!drives_there(options, progress)) return kUsage;
    const std::string& in = c.inputs.front();
    std::string dir_path;
    if (!host_path(c.output, options, false, dir_path, error)) {
        progress.note(told(error));
        return kNotDone;
    }
    if (::mkdir(dir_path.c_str(), 0777) != 0 && errno != EEXIST) {
        progress.note(told(c.output + ": " + std::strerror(errno)));
        return kNotDone;
    }
    Writer writer(c.output, options);
    midi::Splitter splitter(writer);
    if (!read_into(in, options, false, splitter, error)) {
        progress.note(told(error));
        return error.find("unknown kind of file") != std::string::npos ? kUsage : kNotDone;
    }
    const Tally& t = writer.tally();
    const size_t n = writer.written().size();
    std::string line = "split: " + in + ": " + Progress::count(n, "message") + " into " + c.output;
    if (n) line += " (" + writer.written().front() + (n > 1 ? " ... " + writer.written().back() : "") + ")";
    const bool ok = writer.error().empty() && t.whole();
    if (!ok || !c.quiet) progress.note(ok ? line : told(line));
    if (!writer.error().empty()) progress.note(told(writer.error()));
    if (!t.whole()) progress.note(told(t.words()));
    return ok ? kDone : kNotDone;
}

}  // namespace host::commands
