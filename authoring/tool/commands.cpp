/*
 * Implements the zevpack command line. RunZevpack takes the words after the program name, answers
 * help requests, picks one of four commands from a table and gives it an Arguments object over the
 * remaining words. Each command calls Parse with its own value options and flags, reads them
 * through Get, Required, All and Flag, and then calls the authoring library to build, describe,
 * verify or recover. A UsageError thrown anywhere in a command ends with kExitUsage and a hint to
 * read that command's help, and any other std::exception ends with kExitFailed. Results go to
 * stdout through Print, and errors and warnings go to stderr through Error.
 */
#include "authoring/tool/commands.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "authoring/lib/cp932.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/manifest.h"
#include "authoring/lib/package_build.h"
#include "authoring/lib/package_listing.h"
#include "authoring/lib/package_load.h"
#include "authoring/lib/package_verify.h"
#include "authoring/lib/recover.h"
#include "support/folder_journal_format.h"
#include "authoring/tool/progress_bar.h"

namespace zev {

namespace {

// Printed to stderr when no command or an unknown command is given, and to stdout when help is
// asked for.
const char kMainHelp[] =
    "usage: zevpack COMMAND [OPTIONS]\n"
    "\n"
    "Makes self-extracting updates from two versions of a product.\n"
    "\n"
    "commands:\n"
    "  build    compare two trees and write the update (exe and/or package)\n"
    "  inspect  show a package's header, blocks and tables\n"
    "  verify   prove that a package turns the old tree into the new one\n"
    "  recover  move the updater's backups of a version back into place\n"
    "\n"
    "Run 'zevpack COMMAND --help' for a command's options.\n"
    "Exit codes: 0 success, 1 failure, 2 wrong usage.\n";

const char kBuildHelp[] =
    "usage: zevpack build [--old DIR] --new DIR --manifest FILE [-o FILE] [--package-only FILE]\n"
    "                     [--stub FILE] [--exclude GLOB]... [--threads N] [--quiet]\n"
    "\n"
    "Compares the old and the new tree. A file in both whose bytes differ becomes an update entry\n"
    "(a difference record), a file only in the new tree an add entry, a file only in the old tree a\n"
    "delete entry; unchanged files are left out. The header comes from the manifest (TOML), and so\n"
    "does record_format: \"compact\" (the default; added files too are stored as records where that\n"
    "is smaller) or \"classic\" (classic records only, package format version 110).\n"
    "\n"
    "One package may bring several old versions to the new one: the manifest then names each with\n"
    "its tree in a [[from]] table (version, tree) instead of old_version and --old, and the updater\n"
    "finds which of them a folder holds by the old files' fingerprints.\n"
    "\n"
    "  --old DIR            the installed version (with old_version; not with [[from]])\n"
    "  --new DIR            the version to update to\n"
    "  --manifest FILE      update.toml: title, versions, folder source, running check, ...\n"
    "  -o, --output FILE    write the self-extracting update (stub + package)\n"
    "  --package-only FILE  write the package alone\n"
    "  --stub FILE          the stub (default: zevstub.exe beside zevpack or up to two folders above)\n"
    "  --exclude GLOB       leave matching files and folders out (repeatable; added to the manifest's)\n"
    "  --threads N          files compared at once (default: one per processor)\n"
    "  --quiet              no summary and no progress bar\n"
    "\n"
    "Outputs are written under a temporary name and renamed when complete: a failed build leaves\n"
    "no output behind.\n";

const char kInspectHelp[] =
    "usage: zevpack inspect FILE [--json]\n"
    "\n"
    "Shows the header, the folder-source and running-check blocks and the three tables of a\n"
    "package or a self-extracting update, and whether its digest matches. Every record and added\n"
    "file shows its kind (compact, classic or raw), its size and its ratio to the file it makes.\n"
    "\n"
    "  --json  print JSON instead of text\n";

const char kVerifyHelp[] =
    "usage: zevpack verify FILE [--old DIR] --new DIR [--manifest FILE] [--exclude GLOB]...\n"
    "\n"
    "Checks the package digest and the fingerprints of the old files, replays every difference\n"
    "record (compact or classic, and every added file stored as a record) in memory against the\n"
    "old tree with the updater's decoders and checks that the result, the added files and the\n"
    "last-write times equal the new tree byte for byte, and that nothing else differs. A package\n"
    "for several old versions is checked so against each version's tree (the manifest's [[from]]),\n"
    "and the updater's detection is run on every tree: each old one must be found as its own\n"
    "version, the new one as the new version.\n"
    "\n"
    "  --old DIR        the old tree (a package for one old version)\n"
    "  --manifest FILE  take exclusion patterns, and the old trees of [[from]], from the manifest used for the build\n"
    "  --exclude GLOB   leave matching files out of both trees (repeatable)\n";

// FOLDER_JOURNAL_NAME is joined to the neighbouring literals at compile time, so it must expand to
// a string literal.
const char kRecoverHelp[] =
    "usage: zevpack recover DIR [--old-version V] [--dry-run]\n"
    "\n"
    "Undoes an update that was cut short in DIR. When DIR holds the updater's journal\n"
    "(" FOLDER_JOURNAL_NAME "), exactly what it names is undone, last step first: backups moved\n"
    "back, files the update created deleted; then the journal is deleted. Without a journal,\n"
    "every backup that the updater made for old version V (\"NAME.V.old\") below DIR is moved\n"
    "back onto NAME, replacing what is there; files that the update added are not removed.\n"
    "\n"
    "  --old-version V  the old version of the update (as in its manifest); needed without a journal\n"
    "  --dry-run        only list what would be done\n";

// Separates wrong use, which RunZevpack reports with exit code kExitUsage and a help hint, from
// failures of the work itself, which get kExitFailed.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Options of one command: flags and options with a value; everything else is positional.
class Arguments {
public:
    // Keeps the words from index first onward. RunZevpack passes 1, so the command name itself is
    // dropped. first must not exceed args.size().
    Arguments(const std::vector<std::string>& args, size_t first) : args_(args.begin() + long(first), args.end()) {}

    // Runs before Parse and scans every word, option values included, so help is shown even when
    // the other options are invalid.
    bool Help() const
    {
        for (const std::string& arg : args_)
            if (arg == "--help" || arg == "-h") return true;
        return false;
    }

    // Consumes every known option; anything left that starts with '-' is an error.
    void Parse(const std::vector<std::string>& valueOptions, const std::vector<std::string>& flags)
    {
        // Options are recorded in the order given. For example, "--old=A" and "--old A" both
        // record ("--old", "A").
        for (size_t i = 0; i < args_.size(); ++i) {
            std::string arg = args_[i];
            std::string value;
            bool hasValue = false;
            // Only words starting with "--" are split at the first '='. "-o=FILE" is not split, so
            // it falls through to the unknown-option error.
            if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && arg.find('=') != std::string::npos) {
                value = arg.substr(arg.find('=') + 1);
                arg = arg.substr(0, arg.find('='));
                hasValue = true;
            }
            if (Contains(valueOptions, arg)) {
                if (!hasValue) {
                    // A value option as the last word is an error. Otherwise the next word is
                    // taken as the value even when it starts with '-', as in "--exclude -x".
                    if (i + 1 >= args_.size()) throw UsageError(arg + " needs a value");
                    value = args_[++i];
                }
                values_.emplace_back(arg, value);
            } else if (Contains(flags, arg)) {
                if (hasValue) throw UsageError(arg + " takes no value");
                values_.emplace_back(arg, std::string());
            } else if (arg.size() > 1 && arg[0] == '-') {
                throw UsageError("unknown option " + arg);
            } else {
                positional_.push_back(arg);
            }
        }
    }

    // Returns an empty string when the option is absent, so "--old=" counts as not given. The name
    // and its alias are counted together, so "-o a --output b" is rejected as given twice.
    std::string Get(const std::string& name, const std::string& alias = std::string()) const
    {
        std::string found;
        int count = 0;
        for (const auto& [key, value] : values_)
            if (key == name || (!alias.empty() && key == alias)) {
                found = value;
                ++count;
            }
        if (count > 1) throw UsageError(name + " given more than once");
        return found;
    }

    // An empty value, such as "--new=", counts as missing.
    std::string Required(const std::string& name) const
    {
        std::string value = Get(name);
        if (value.empty()) throw UsageError(name + " is required");
        return value;
    }

    // Takes no alias, and returns the values in the order they were given. The result is empty
    // when the option is absent.
    std::vector<std::string> All(const std::string& name) const
    {
        std::vector<std::string> all;
        for (const auto& [key, value] : values_)
            if (key == name) all.push_back(value);
        return all;
    }

    // True for any recorded pair with that key, including a value option given with any value.
    bool Flag(const std::string& name) const
    {
        for (const auto& [key, value] : values_)
            if (key == name) return true;
        return false;
    }

    const std::vector<std::string>& positional() const { return positional_; }

private:
    static bool Contains(const std::vector<std::string>& list, const std::string& item)
    {
        for (const std::string& entry : list)
            if (entry == item) return true;
        return false;
    }

    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> positional_;
};

// Writes the bytes as they are and adds no newline, so callers append "\n" themselves.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void Error(const std::string& text) { std::fprintf(stderr, "zevpack: %s\n", text.c_str()); }

// Looks for zevstub.exe in the executable's folder, then its parent, then its grandparent,
// stopping early if a parent path becomes empty. When none of these holds the stub, the bare name
// is returned.
std::string DefaultStub()
{
    std::filesystem::path folder = PathFromUtf8(ExecutablePath()).parent_path();
    for (int level = 0; level < 3 && !folder.empty(); ++level) {
        const std::string candidate = PathToUtf8(folder / "zevstub.exe");
        if (IsRegularFile(candidate)) return candidate;
        folder = folder.parent_path();
    }
    return "zevstub.exe";
}

unsigned ParseThreads(const std::string& text)
{
    // An absent option becomes 0.
    if (text.empty()) return 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Checking *end rejects trailing text such as "4x". strtoul turns "-1" into a huge unsigned
    // value, which the upper bound then rejects, as it does "300".
    if (*end != '\0' || value < 1 || value > 256) throw UsageError("--threads needs a number from 1 to 256");
    return unsigned(value);
}

int Build(Arguments& args)
{
    // The manifest is loaded only after every option check. Wrong options are therefore reported
    // before any file is read.
    args.Parse({"--old", "--new", "--manifest", "-o", "--output", "--package-only", "--stub", "--exclude", "--threads"},
               {"--quiet"});
    if (!args.positional().empty()) throw UsageError("unexpected argument " + args.positional()[0]);
    BuildOptions options;
    options.oldDir = args.Get("--old");
    options.newDir = args.Required("--new");
    const std::string manifestPath = args.Required("--manifest");
    options.outputExe = args.Get("--output", "-o");
    options.packageOnly = args.Get("--package-only");
    // At least one output is required; both may be given.
    if (options.outputExe.empty() && options.packageOnly.empty())
        throw UsageError("give -o FILE, --package-only FILE or both");
    options.stubPath = args.Get("--stub");
    if (options.stubPath.empty()) options.stubPath = DefaultStub();
    options.excludes = args.All("--exclude");
    options.threads = ParseThreads(args.Get("--threads"));
    const bool quiet = args.Flag("--quiet");

    options.manifest = LoadManifest(manifestPath);
    // Exactly one source of old trees is accepted: either --old or the manifest's [[from]] tables.
    if (options.oldDir.empty() && options.manifest.from.empty())
        throw UsageError("--old is required (or [[from]] tables in the manifest)");
    if (!options.oldDir.empty() && !options.manifest.from.empty())
        throw UsageError("--old and the manifest's [[from]] both name old trees: give one of them");
    // The bar exists even with --quiet, but only receives updates when a progress callback is set.
    // Finish is called in both cases. The callback holds the bar by reference, and the bar
    // outlives BuildPackage.
    ProgressBar bar("comparing");
    if (!quiet) options.progress = [&bar](uint64_t done, uint64_t total) { bar.Update(done, total); };
    BuildSummary summary = BuildPackage(options);
    bar.Finish();
    // Warnings are printed even with --quiet.
    for (const std::string& warning : summary.warnings) Error("warning: " + warning);
    if (!quiet) {
        std::string outputs = options.outputExe;
        // For example, -o a.exe --package-only p.zev gives "a.exe and p.zev", while --package-only
        // alone gives "p.zev".
        if (!options.packageOnly.empty()) outputs += (outputs.empty() ? "" : " and ") + options.packageOnly;
        // The count of old versions is shown only when the package covers more than one.
        Print(outputs + ": " + (summary.versions > 1 ? std::to_string(summary.versions) + " old versions, " : "") +
              std::to_string(summary.updates) + " updated, " + std::to_string(summary.adds) +
              " added, " + std::to_string(summary.deletes) + " deleted; package " +
              std::to_string(summary.packageSize) + " bytes\n");
    }
    return kExitOk;
}

int Inspect(Arguments& args)
{
    args.Parse({}, {"--json"});
    if (args.positional().size() != 1) throw UsageError("inspect takes exactly one FILE");
    ParsedPackage package = ReadPackageFile(args.positional()[0]);
    Print(DescribePackage(package, args.Flag("--json")));
    // The description is printed in any case. A digest mismatch still turns into a failing exit
    // code.
    return package.digestOk ? kExitOk : kExitFailed;
}

// The tree of each of the package's old versions, from the manifest's [[from]] tables.
std::vector<std::string> OldTreesOf(const ParsedPackage& package, const Manifest& manifest)
{
    // Trees come out in the order of definition.versions. Each version is matched by exact string
    // equality with a [[from]] version, and the first match wins. The Cp932 conversion is used
    // only for the error message.
    std::vector<std::string> trees;
    for (const VersionTables& version : package.definition.versions) {
        auto release = std::find_if(manifest.from.begin(), manifest.from.end(),
                                    [&](const OldRelease& each) { return each.version == version.version; });
        if (release == manifest.from.end())
            throw UsageError("the package's old version " + Cp932ToUtf8(version.version) +
                             " has no [[from]] tree in the manifest (--manifest)");
        trees.push_back(release->tree);
    }
    return trees;
}

int Verify(Arguments& args)
{
    args.Parse({"--old", "--new", "--manifest", "--exclude"}, {});
    if (args.positional().size() != 1) throw UsageError("verify takes exactly one FILE");
    std::string oldDir = args.Get("--old");
    const std::string newDir = args.Required("--new");
    std::vector<std::string> excludes = args.All("--exclude");
    const std::string manifestPath = args.Get("--manifest");
    Manifest manifest;
    if (!manifestPath.empty()) {
        manifest = LoadManifest(manifestPath);
        // The manifest's exclusion patterns are added after those given on the command line.
        excludes.insert(excludes.end(), manifest.excludes.begin(), manifest.excludes.end());
    }
    ParsedPackage package = ReadPackageFile(args.positional()[0]);
    // The certificate line is printed before verification starts, so it appears even when
    // verification fails.
    if (package.certificateSize != 0) Print(CertificateLine(package) + "\n");
    // Whether several old versions are checked depends on the package's format, not on the
    // manifest.
    const bool several = package.definition.formatVersion == PACKAGE_MULTI_VERSION;
    if (!oldDir.empty() && (several || !manifest.from.empty()))
        throw UsageError("--old names one old tree; this package or manifest has [[from]] trees");
    // A one-version package can take its old tree from a manifest with exactly one [[from]]. With
    // two or more [[from]] tables, --old is still required.
    if (oldDir.empty() && !several && manifest.from.size() == 1) oldDir = manifest.from[0].tree;
    if (oldDir.empty() && !several) throw UsageError("--old is required (or a manifest with one [[from]])");
    // For a multi-version package, OldTreesOf throws a usage error when the manifest lacks a
    // [[from]] tree for any of the package's versions. That includes the case where no manifest
    // was given.
    VerifyReport report = several ? VerifyMultiVersionPackage(package, OldTreesOf(package, manifest), newDir, excludes)
                                  : VerifyPackage(package, oldDir, newDir, excludes);
    // Every problem is printed before the failure summary, which gives their count.
    for (const std::string& problem : report.problems) Error(problem);
    if (!report.ok()) {
        Error("verification FAILED: " + std::to_string(report.problems.size()) + " problem(s)");
        return kExitFailed;
    }
    const size_t versions = package.definition.versions.size();
    Print("ok: " + (several ? std::to_string(versions) + " old versions, each found as itself; " : std::string()) +
          std::to_string(report.updates) + " updated, " + std::to_string(report.adds) + " added, " +
          std::to_string(report.deletes) + " deleted, " + std::to_string(report.unchanged) +
          " unchanged; the package yields the new tree byte for byte\n");
    return kExitOk;
}

int Recover(Arguments& args)
{
    args.Parse({"--old-version"}, {"--dry-run"});
    if (args.positional().size() != 1) throw UsageError("recover takes exactly one DIR");
    const std::string& folder = args.positional()[0];
    const bool dryRun = args.Flag("--dry-run");
    // The presence of a journal chooses the mode. Required is called only in the branch without a
    // journal, so --old-version is demanded only there and ignored otherwise.
    const bool journal = HasUpdateJournal(folder);
    RecoverResult result = journal ? RecoverFromJournal(folder, dryRun)
                                   : RecoverBackups(folder, args.Required("--old-version"), dryRun);
    if (result.finished) Print("the journal says the update had finished: nothing to undo\n");
    // In a dry run the same lists are printed as plans ("would move", "would delete").
    for (const auto& [backup, original] : result.moved)
        Print(std::string(dryRun ? "would move " : "moved ") + backup + " -> " + original + "\n");
    for (const std::string& name : result.removed) Print(std::string(dryRun ? "would delete " : "deleted ") + name + "\n");
    for (const std::string& problem : result.problems) Error(problem);
    // The count line is printed only when not a dry run. The count of deleted files appears only
    // in journal mode.
    if (!dryRun) {
        Print(std::to_string(result.moved.size()) + " backup(s) restored" +
              (journal ? ", " + std::to_string(result.removed.size()) + " added file(s) deleted, from the journal" : "") +
              "\n");
    }
    // Any problem fails the run, even when some backups were restored.
    return result.problems.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int RunZevpack(const std::vector<std::string>& args)
{
    // With no words at all, the main help goes to stderr as wrong use.
    if (args.empty()) {
        std::fputs(kMainHelp, stderr);
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        // "help build" is rerun as "build --help". "--help build" only prints the main help,
        // because the rerun requires the first word to be exactly "help".
        if (args.size() > 1 && args[0] == "help") return RunZevpack({args[1], "--help"});
        Print(kMainHelp);
        return kExitOk;
    }
    struct Command {
        const char* name;
        const char* help;
        int (*run)(Arguments&);
    };
    // Each entry pairs a command name with its help text and the function that runs it.
    static const Command kCommands[] = {
        {"build", kBuildHelp, Build},
        {"inspect", kInspectHelp, Inspect},
        {"verify", kVerifyHelp, Verify},
        {"recover", kRecoverHelp, Recover},
    };
    for (const Command& entry : kCommands) {
        if (command != entry.name) continue;
        Arguments arguments(args, 1);
        // Help is checked before the command runs, so Parse and its errors are skipped.
        if (arguments.Help()) {
            Print(entry.help);
            return kExitOk;
        }
        try {
            return entry.run(arguments);
        } catch (const UsageError& error) {
            Error(error.what());
            std::fprintf(stderr, "Run 'zevpack %s --help' for its options.\n", entry.name);
            return kExitUsage;
        } catch (const std::exception& error) {
            Error(error.what());
            return kExitFailed;
        }
    }
    // Reached only when no table entry matched the command name.
    Error("unknown command '" + command + "'");
    std::fputs(kMainHelp, stderr);
    return kExitUsage;
}

}  // namespace zev
