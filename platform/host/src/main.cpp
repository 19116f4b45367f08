// qvfilterhost: runs a filter plug-in on an image file, as a host image
// editor would, and writes the result to another file.
//
//   qvfilterhost --plugin MODULE [options] INPUT OUTPUT
//   qvfilterhost --plugin MODULE --about [BUTTON]
//
// Options:
//   --dialog yes|no|silent  whether the host wants the plug-in's dialog (play
//                           setting 1, 0 or 2; default yes)
//   --play FILE             the recorded step to play: a scripting descriptor
//                           as --record writes it. Without it, --dialog no or
//                           silent plays a step that records no parameters
//                           (the plug-in's defaults, without its dialog)
//   --record FILE           after a successful run, write the descriptor the
//                           plug-in left (written through a temporary file)
//   --mode N                the image mode to offer (default RGB for 8-bit
//                           files, RGB48 for 16-bit ones)
//   --rect L,T,R,B          the area to filter (default the whole image)
//   --no-big-document       offer 16-bit rectangles only
//   --no-profile            say that the plug-in may not use ICC profiles
//   --ignore-sigchld        ignore SIGCHLD, as some hosts do
//   --plain-alerts          offer no alert suite: the plug-in shows its
//                           alerts itself (on the standard error stream)
//
// OUTPUT receives the document as it is after the run, also after a
// failure (then unchanged). The standard output gets "result N" (the
// plug-in's result), "browse URL" for every address the plug-in opened, and
// "problem TEXT" for every breach of the interface the host saw (leaked or
// locked handles, open descriptors, a child process left behind); alerts go
// to the standard error stream. Exit status: 0 when the run succeeded
// without problems, 1 otherwise, 2 when the command or a file was wrong.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "standin/filterhost.h"
#include "standin/imagefiles.h"

namespace {

struct Command {
    std::string plugin;
    std::optional<int> aboutButton;
    standin::HostOptions options;
    std::string play;
    std::string record;
    bool ignoreSigchld = false;
    std::string input;
    std::string output;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "qvfilterhost: %s\n"
                 "usage: qvfilterhost --plugin MODULE [--dialog yes|no|silent] [--play FILE] [--record FILE]\n"
                 "                    [--mode N] [--rect L,T,R,B] [--no-big-document] [--no-profile]\n"
                 "                    [--ignore-sigchld] [--plain-alerts] INPUT OUTPUT\n"
                 "       qvfilterhost --plugin MODULE --about [BUTTON]\n",
                 why);
    std::exit(2);
}

template <class T>
bool parseNumber(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<VRect> parseRect(const std::string& text) {
    std::int32_t v[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = i < 3 ? text.find(',', start) : text.size();
        if (comma == std::string::npos || !parseNumber(std::string_view(text).substr(start, comma - start), v[i]))
            return std::nullopt;
        start = comma + 1;
    }
    return VRect{v[1], v[0], v[3], v[2]};
}

Command parse(int argc, char** argv) {
    Command c;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--plugin") {
            c.plugin = value();
        } else if (a == "--about") {
            int button = 0;
            if (i + 1 < argc && parseNumber(std::string_view(argv[i + 1]), button)) ++i;
            c.aboutButton = button;
        } else if (a == "--dialog") {
            const std::string d = value();
            if (d == "yes") c.options.playInfo = plugInDialogDisplay;
            else if (d == "no") c.options.playInfo = plugInDialogDontDisplay;
            else if (d == "silent") c.options.playInfo = plugInDialogSilent;
            else usage("--dialog takes yes, no or silent");
        } else if (a == "--play") {
            c.play = value();
        } else if (a == "--record") {
            c.record = value();
        } else if (a == "--mode") {
            std::int16_t mode = 0;
            if (!parseNumber(std::string_view(value()), mode)) usage("--mode takes a number");
            c.options.imageMode = mode;
        } else if (a == "--rect") {
            c.options.filterRect = parseRect(value());
            if (!c.options.filterRect) usage("--rect takes L,T,R,B");
        } else if (a == "--no-big-document") {
            c.options.bigDocument = false;
        } else if (a == "--no-profile") {
            c.options.canUseICCProfiles = false;
        } else if (a == "--ignore-sigchld") {
            c.ignoreSigchld = true;
        } else if (a == "--plain-alerts") {
            c.options.alertSuite = false;
        } else if (a.starts_with("--")) {
            usage(("unknown option " + a).c_str());
        } else {
            files.push_back(a);
        }
    }
    if (c.plugin.empty()) usage("--plugin is required");
    if (!c.aboutButton) {
        if (files.size() != 2) usage("INPUT and OUTPUT are required");
        c.input = files[0];
        c.output = files[1];
    }
    return c;
}

PluginMainProc loadPlugin(const std::string& path) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "qvfilterhost: cannot load the plug-in: %s\n", dlerror());
        std::exit(2);
    }
    auto entry = reinterpret_cast<PluginMainProc>(dlsym(module, "PluginMain"));
    if (!entry) {
        std::fprintf(stderr, "qvfilterhost: %s has no entry point PluginMain\n", path.c_str());
        std::exit(2);
    }
    return entry;
}

std::optional<standin::HostImage> loadImage(const std::string& path, char** argv) {
    std::string error;
    std::optional<standin::HostImage> image = standin::loadImageFile(path, argv, &error);
    if (!image) std::fprintf(stderr, "qvfilterhost: %s\n", error.c_str());
    return image;
}

bool saveImage(const std::string& path, standin::HostImage& image) {
    std::string error;
    if (standin::saveImageFile(path, image, &error)) return true;
    std::fprintf(stderr, "qvfilterhost: %s\n", error.c_str());
    return false;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// A child the plug-in started and did not reap is a problem of the host's.
void checkChildren(std::vector<std::string>& problems) {
    int status = 0;
    const pid_t r = ::waitpid(-1, &status, WNOHANG);
    if (r > 0) problems.emplace_back("a child process was left behind unreaped");
    if (r == 0) problems.emplace_back("a child process is still running");
}

const char* resultText(int result) {
    switch (result) {
        case noErr: return "done";
        case userCanceledErr: return "cancelled, or stopped after an alert";
        case memFullErr: return "not enough memory";
        case filterBadParameters: return "the filter's parameters are missing";
        case filterBadMode: return "the filter does not work on images of this mode";
        case errReportString: return "the filter reported an error";
        default: return "failed";
    }
}

int report(standin::FilterHost& host, int result) {
    standin::HostEvents& events = host.events();
    for (const std::string& alert : events.alerts) std::fprintf(stderr, "alert: %s\n", alert.c_str());
    if (result == errReportString) {
        const unsigned char* text = host.record().errorString;
        std::fprintf(stderr, "qvfilterhost: %.*s\n", text[0], reinterpret_cast<const char*>(text + 1));
    }
    std::vector<std::string> problems = host.endSession();
    checkChildren(problems);
    std::printf("result %d\n", result);
    for (const std::string& url : events.urls) std::printf("browse %s\n", url.c_str());
    for (const std::string& p : problems) std::printf("problem %s\n", p.c_str());
    if (result != noErr) std::fprintf(stderr, "qvfilterhost: %s (%d)\n", resultText(result), result);
    return result == noErr && problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Command command = parse(argc, argv);
    if (command.ignoreSigchld) ::signal(SIGCHLD, SIG_IGN);
    const PluginMainProc entry = loadPlugin(command.plugin);

    if (command.aboutButton) {
        standin::FilterHost host(entry, standin::HostImage{}, command.options);
        return report(host, host.about(*command.aboutButton));
    }

    std::optional<standin::HostImage> image = loadImage(command.input, argv);
    if (!image) {
        std::fprintf(stderr, "qvfilterhost: cannot read %s\n", command.input.c_str());
        return 2;
    }
    standin::FilterHost host(entry, std::move(*image), command.options);
    if (!command.play.empty()) {
        const std::optional<std::string> text = readFile(command.play);
        if (!text || !standin::parseDescriptor(*text)) {
            std::fprintf(stderr, "qvfilterhost: %s is not a recorded step\n", command.play.c_str());
            return 2;
        }
        host.setDescriptorText(*text);
    } else if (command.options.playInfo != plugInDialogDisplay) {
        host.setDescriptorText("");
    }
    const int result = host.runFilter();
    standin::HostImage document = host.image();
    if (!saveImage(command.output, document)) return 2;
    if (result == noErr && !command.record.empty()) {
        const std::optional<std::string> text = host.descriptorText();
        if (!text || !writeFileAtomically(command.record, *text)) {
            std::fprintf(stderr, "qvfilterhost: cannot write %s\n", command.record.c_str());
            return 2;
        }
    }
    return report(host, result);
}
