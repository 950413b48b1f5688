// wavetool tag: list, show, set or delete info items; changes are committed.
#include <iostream>

#include "Diagnose.h"
#include "Inspect.h"
#include "Options.h"
#include "Text.h"
#include "Tool.h"

namespace wavetool {

const std::string_view TagHelp =
    "usage: wavetool tag FILE              list the info items\n"
    "       wavetool tag FILE ID           show one item's text\n"
    "       wavetool tag FILE ID VALUE     set (or replace) an item and commit\n"
    "       wavetool tag FILE ID --delete  delete an item and commit\n"
    "\n"
    "ID is one to four characters, for example INAM (name), IART (artist),\n"
    "ICMT (comment), ICRD (date), ISFT (software); shorter ids are padded with\n"
    "spaces. VALUE is stored as text with a terminating zero byte; put -- in\n"
    "front of a VALUE that starts with a dash.\n"
    "\n"
    "Setting and deleting commit the file's header. A commit keeps the format,\n"
    "the audio, the info items and the display items; other chunks (for example\n"
    "'cue ' or 'smpl') are dropped, and wavetool names them in a note.\n";

namespace {

int ListOrShow(const std::string& path, const std::optional<std::string>& wanted) {
    Wave::File file = Wave::File::Open(path, Wave::Mode::Read);
    if (!file) return Fail(WhyOpenFailed(path, false));
    if (!file.Format()) return Fail(RequireWaveContent(path).value_or(path + ": has no audio format"));
    const auto layout = ScanRiff(path);
    if (!layout) return Fail(path + ": cannot read the file");
    const auto items = ListItems(file, *layout);
    if (wanted) {
        const auto text = file.Item(*wanted);
        if (!text) return Fail(path + ": no such item '" + *wanted + "'");
        std::cout << Printable(*text) << "\n";
        return ExitOk;
    }
    for (const auto& item : items) std::cout << item.id << "  " << Printable(item.text) << "\n";
    return ExitOk;
}

int Change(const std::string& path, const std::string& id, const std::optional<std::string>& value) {
    // A read-write open creates missing files; tagging must not.
    if (auto missing = RequireExistingFile(path)) return Fail(*missing);
    if (auto content = RequireWaveContent(path)) return Fail(*content);
    const auto layout = ScanRiff(path);

    Wave::File file = Wave::File::Open(path, Wave::Mode::ReadWrite);
    if (!file) return Fail(WhyOpenFailed(path, true));
    const auto format = file.Format();
    if (!format) return Fail(path + ": has no audio format");
    if (value) {
        if (!file.SetItem(id, *value)) return Fail(path + ": could not store item '" + id + "' (out of memory)");
    } else {
        if (!file.Item(id)) return Fail(path + ": no such item '" + id + "'");
        if (!file.DeleteItem(id)) return Fail(path + ": could not delete item '" + id + "'");
    }
    if (!file.Flush()) return Fail(path + ": could not commit the header (write error or disk full)");
    file.Close();
    if (layout) NoteDroppedChunks(path, ChunksDroppedByCommit(*layout, format->wFormatTag));
    std::cout << (value ? "set " : "deleted ") << id << (value ? " in " : " from ") << path << "\n";
    return ExitOk;
}

}  // namespace

int RunTag(Arguments args) {
    ParsedArguments parsed;
    if (auto error = ParseArguments(args, {}, {"--delete"}, parsed)) return UsageError("tag", *error);
    const auto& positional = parsed.positional;
    const bool remove = parsed.Has("--delete");
    if (positional.empty()) return UsageError("tag", "no file given");
    if (positional.size() > 3) return UsageError("tag", "too many arguments");
    if (positional.size() >= 2 && !IsValidItemId(positional[1])) {
        return UsageError("tag", "item id '" + Printable(positional[1]) + "' must be one to four printable characters");
    }
    if (remove && positional.size() != 2) return UsageError("tag", "--delete takes FILE and ID, no value");

    const std::string& path = positional[0];
    if (positional.size() == 1) return ListOrShow(path, std::nullopt);
    if (positional.size() == 2 && !remove) return ListOrShow(path, positional[1]);
    return Change(path, positional[1], remove ? std::nullopt : std::optional<std::string>(positional[2]));
}

}  // namespace wavetool
