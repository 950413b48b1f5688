// wavetool tag: list, show, set or delete info items; changes are committed.
#include <algorithm>
#include <iostream>
#include <vector>

#include "Diagnose.h"
#include "Inspect.h"
#include "Options.h"
#include "Replace.h"
#include "Stop.h"
#include "Text.h"
#include "Tool.h"

namespace wavetool {

const std::string_view TagHelp =
    "usage: wavetool tag FILE                      list the info items\n"
    "       wavetool tag FILE ID                   print one item's text\n"
    "       wavetool tag FILE ID VALUE [ID VALUE]...\n"
    "       wavetool tag FILE... [--set ID=VALUE]... [--delete ID]...\n"
    "       wavetool tag FILE ID --delete          the same as --delete ID\n"
    "\n"
    "ID is four printable ASCII characters, for example INAM (name), IART\n"
    "(artist), ICMT (comment), ICRD (date), ISFT (software); INFO ids are\n"
    "upper-case, so an id with a lower-case letter is refused unless --raw-id\n"
    "is given. VALUE is stored as text with a terminating zero byte; put -- in\n"
    "front of values that start with a dash.\n"
    "\n"
    "Printing one item writes its bytes as stored, without the terminating\n"
    "zero, so $(wavetool tag FILE ID) gives back the value that was set.\n"
    "\n"
    "All the changes to a file are made in the order given and committed once;\n"
    "with several files, each gets the same changes and its own commit, and a\n"
    "file that fails is left as it was. Deleting an item the file does not\n"
    "have fails. A commit keeps the format, the audio, the info and display\n"
    "items and other programs' chunks; before it drops anything (padding\n"
    "chunks, a second INFO list, bytes past the end of the RIFF chunk), wavetool\n"
    "says so in a note. Ctrl-C (or SIGTERM, or a hangup) lets the commit in\n"
    "hand finish, since one cut off while it moves the audio would damage it,\n"
    "and then stops before the next file (exit 130, 143 or 129).\n"
    "\n"
    "options:\n"
    "  --set ID=VALUE  set (or replace) an item; may be repeated\n"
    "  --delete ID     delete an item; may be repeated\n"
    "  --raw-id        take ids as they are, lower-case letters too\n";

namespace {

// The order of these in the vector is the order they are applied in. An empty string is still a
// value to set: --set ICMT= stores empty text, while nullopt deletes the item.
struct Edit {
    std::string id;
    std::optional<std::string> value;  // empty: delete
};

// Returns nullopt for an acceptable id and otherwise the message for a usage error. The length
// test seeds `printable`, so "ICM" fails even though its characters are fine; a space (0x20)
// passes, while DEL and bytes from 0x80 up do not.
std::optional<std::string> CheckId(const std::string& id, bool raw) {
    bool printable = id.size() == 4;
    bool lower = false;
    for (const char ch : id) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) printable = false;
        if (c >= 'a' && c <= 'z') lower = true;
    }
    // This test comes first because the next message prints the id unescaped, which is fine only
    // once its bytes are known to be printable.
    if (!printable) return "item id '" + Printable(id) + "' must be four printable ASCII characters";
    if (lower && !raw) return "item id '" + id + "' has lower-case letters; INFO ids are upper-case (--raw-id takes it as it is)";
    return std::nullopt;
}

// Without a wanted id this lists the items, which takes a second look at the file through ScanRiff
// because the ids come from its layout. With one, the open file alone answers.
int ListOrShow(const std::string& path, const std::optional<std::string>& wanted) {
    Wave::File file = Wave::File::Open(path, Wave::Mode::Read);
    if (!file) return Fail(WhyOpenFailed(path, false));
    // The open can succeed on content without an audio format, so the scanner is asked for a
    // precise reason first; the general message is used when it finds none.
    if (!file.Format()) return Fail(RequireWaveContent(path).value_or(path + ": has no audio format"));
    if (wanted) {
        const auto text = file.Item(*wanted);
        if (!text) return Fail(path + ": no such item '" + *wanted + "'");
        std::cout << *text << "\n";  // the bytes as stored, for scripts
        return ExitOk;
    }
    const auto layout = ScanRiff(path);
    if (!layout) return Fail(path + ": cannot read the file");
    for (const auto& item : ListItems(file, *layout)) std::cout << item.id << "  " << Printable(item.text) << "\n";
    return ExitOk;
}

// Applies the edits in order, then commits them with one Flush. A failing edit returns before
// Flush, and the success line is printed after both Flush and Close have succeeded.
int Change(const std::string& path, const std::vector<Edit>& edits) {
    // A read-write open creates missing files; tagging must not.
    if (auto problem = RequireExistingWave(path)) return Fail(*problem);
    // Scanned before the edits, so the layout describes the file as it stood on disk. A failed
    // scan is not an error here; it just leaves out the note about dropped chunks.
    const auto layout = ScanRiff(path);

    Wave::File file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    if (!file) return Fail(WhyOpenFailed(path, true));
    if (!file.Format()) return Fail(path + ": has no audio format");
    std::string done;
    for (const auto& edit : edits) {
        if (edit.value) {
            if (!file.SetItem(edit.id, *edit.value)) return Fail(path + ": could not store item '" + edit.id + "' (out of memory)");
        } else {
            // Looked up first so that a missing item gets its own message, apart from a delete
            // that fails.
            if (!file.Item(edit.id)) return Fail(path + ": no such item '" + edit.id + "'; nothing changed");
            if (!file.DeleteItem(edit.id)) return Fail(path + ": could not delete item '" + edit.id + "'");
        }
        // Builds the report piece by piece, for example "set INAM, deleted ICMT". The std::string
        // conversion makes + join text instead of adding pointers.
        done += (done.empty() ? "" : ", ") + std::string(edit.value ? "set " : "deleted ") + edit.id;
    }
    if (layout) NoteDroppedChunks(path, ChunksDroppedByCommit(*layout));
    if (!file.Flush()) return Fail(path + ": could not commit the header (write error or disk full)");
    if (!file.Close()) return Fail(path + ": could not close the file");
    std::cout << done << " in " << path << "\n";
    return ExitOk;
}

}  // namespace

// Turns the command line into a list of files and a list of edits, checks both, and then runs
// Change once per distinct file. Usage errors are returned before a file is opened.
int RunTag(Arguments given) {
    // The older form "FILE ID --delete" reads as "FILE --delete ID".
    std::vector<std::string> args(given.begin(), given.end());
    const auto plain = std::count_if(args.begin(), args.end(), [](const std::string& arg) { return !arg.starts_with("-"); });
    // With "a.wav ICMT --delete", the last word is removed and put back before ICMT, giving "a.wav
    // --delete ICMT". Exactly two plain words are required, so "a.wav b.wav ICMT --delete" stays
    // as it is and the parser reports that --delete needs a value. The size test comes first
    // because the later tests index from the end.
    if (args.size() >= 3 && args.back() == "--delete" && plain == 2 && !args[args.size() - 2].starts_with("-")) {
        args.pop_back();
        args.insert(args.end() - 1, "--delete");
    }
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {"--set", "--delete"}, {"--raw-id"}, parsed)) return UsageError("tag", *error);
    const auto& positional = parsed.positional;
    const bool raw = parsed.Has("--raw-id");
    if (positional.empty()) return UsageError("tag", "no file given");

    std::vector<std::string> files;
    std::vector<Edit> edits;
    // One --set or --delete anywhere switches to the other form, where each positional argument is
    // a file name and none is an ID or VALUE.
    if (parsed.inOrder.empty()) {
        // FILE [ID [VALUE [ID VALUE]...]]
        files.push_back(positional[0]);
        if (positional.size() == 2) {
            if (auto problem = CheckId(positional[1], raw)) return UsageError("tag", *problem);
            return ListOrShow(positional[0], positional[1]);
        }
        // The file name makes a complete list odd: FILE INAM Song is three words, while FILE INAM
        // Song IART is four and leaves IART without a value.
        if (positional.size() > 2 && positional.size() % 2 == 0) return UsageError("tag", "every ID needs a VALUE (or use --delete ID)");
        // Five words give pairs at i = 1 and i = 3. A lone FILE gives none, so `edits` stays empty
        // and the file is listed below.
        for (std::size_t i = 1; i + 1 < positional.size(); i += 2) edits.push_back({positional[i], positional[i + 1]});
    } else {
        files = positional;
        for (const auto& [option, value] : parsed.inOrder) {
            if (option == "--delete") {
                edits.push_back({value, std::nullopt});
                continue;
            }
            // Splits at the first equals sign, so ICMT=a=b sets ICMT to "a=b".
            const auto equals = value.find('=');
            if (equals == std::string::npos) return UsageError("tag", "--set takes ID=VALUE, not '" + Printable(value) + "'");
            edits.push_back({value.substr(0, equals), value.substr(equals + 1)});
        }
    }
    // Checked for the whole list before the first file is touched, so a bad id in the last edit
    // cannot leave earlier files already changed.
    for (const auto& edit : edits) {
        if (auto problem = CheckId(edit.id, raw)) return UsageError("tag", *problem);
    }
    if (edits.empty()) return ListOrShow(files.front(), std::nullopt);

    // A file named twice (or through a link) gets the changes once.
    int status = ExitOk;
    std::vector<std::string> done;
    // A stop request waits for the commit in hand: cut off while it moves the
    // audio, it would leave the file damaged.
    CatchStopSignals();
    for (const auto& path : files) {
        // Asked between files, when no commit is in hand. The files committed so far keep their
        // changes.
        if (const int signal = StopRequested()) return ExitStatusFor(signal);
        bool repeated = false;
        // The plain comparison also catches a repeated name that SameFile cannot compare, such as
        // a missing file, so its failure is reported once.
        for (const auto& earlier : done) repeated = repeated || earlier == path || SameFile(earlier, path);
        if (repeated) continue;
        done.push_back(path);
        // A failure is remembered but does not end the loop; the remaining files still get their
        // changes.
        if (Change(path, edits) != ExitOk) status = ExitFailed;
    }
    // Catches a signal that arrived during the last file. Its exit status takes precedence over
    // ExitFailed.
    if (const int signal = StopRequested()) return ExitStatusFor(signal);
    return status;
}

}  // namespace wavetool
