// zadador - spectral analysis of sound files and images on the DSP board.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <set>
#include <vector>

#include "cleanup.h"
#include "commands.h"
#include "errors.h"

using namespace zt;

namespace {

// Joins the names with commas for the unknown-command message, in the order of the command table.
std::string command_list() {
    std::string list;
    for (const Command& c : commands()) {
        list += (list.empty() ? "" : ", ") + std::string(c.name);
    }
    return list;
}

bool known_command(const std::string& name) {
    for (const Command& c : commands()) {
        if (name == c.name) {
            return true;
        }
    }
    return false;
}

// Flushes and closes standard output, so that a write that failed (a full
// device, a file size limit) ends the run with an error naming it.
int finish_standard_output(int status) {
    errno = 0;
    std::cout.flush();
    bool bad = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int error = errno;
    if (std::fclose(stdout) != 0 && !bad) {
        bad = true;
        error = errno;
    }
    if (!bad) {
        return status;
    }
    std::cerr << "zadador: standard output: cannot write ("
              << std::strerror(error != 0 ? error : EIO) << ")\n";
    // A run that ended well, or with only a warning (no reliable match),
    // has still failed to write.
    return status == 0 || status == kExitNoMatch ? kExitInput : status;
}

// Leftovers of earlier runs that ended without cleaning up (SIGKILL):
// private folders and staged copies in the temporary folders.
void remove_stale_leftovers() {
    const std::set<std::string> folders = {"/tmp", cleanup::temp_folder()};
    for (const std::string& folder : folders) {
        cleanup::remove_stale_private(folder);
    }
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    cleanup::install();
    return finish_standard_output(run(argc, argv));
}

namespace {

int run(int argc, char** argv) {
    CLI::App app{
        "zadador: Fourier transforms and spectral measures of sound files and images, computed "
        "on the DSP board (or its emulation)."};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", "zadador 1.0.0");
    app.footer(
        "Run 'zadador COMMAND --help' for a command's options. Exit status: 0 success, 1 bad "
        "input or output file, 2 bad command line, 3 board failure, 4 no reliable match "
        "(correlate), 128+N ended by signal N.");

    CommonOptions common;
    std::vector<std::pair<CLI::App*, CommandRun>> runs;
    for (const Command& c : commands()) {
        CLI::App* sub = app.add_subcommand(c.name, c.summary);
        runs.emplace_back(sub, c.setup(*sub, common));
    }

    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && first[0] != '-' && !known_command(first)) {
        std::cerr << "zadador: unknown command '" << first << "' (" << command_list() << ")\n";
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        while (!what.empty() && what.back() == '\n') {
            what.pop_back();
        }
        std::cerr << "zadador: " << what << " (see zadador --help)\n";
        return kExitUsage;
    }

    remove_stale_leftovers();
    try {
        for (const auto& [sub, command] : runs) {
            if (sub->parsed()) {
                return command();
            }
        }
    } catch (const ToolError& e) {
        std::fflush(stdout);
        std::cerr << "zadador: " << e.what() << "\n";
        return e.status();
    } catch (const std::bad_alloc&) {
        std::cerr << "zadador: out of memory\n";
        return kExitInput;
    } catch (const std::exception& e) {
        std::cerr << "zadador: " << e.what() << "\n";
        return kExitInput;
    }
    return kExitUsage;
}

}  // namespace
