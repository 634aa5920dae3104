/*
 * Judges the raw command line at the start of the program and words the line for a start that has
 * no display. The two methods that can end the start return -1 when it may go on and the exit
 * status otherwise. refuseUnknownOptions() decodes argv, lets unknownOption() walk the arguments
 * against the two toolkit tables and prints the refusal through StartRefusal. The scans begin at
 * index 1, past the program name, and nothing is kept between calls.
 */
#include "instance/startoptions.h"

#include "instance/startrefusal.h"
#include "link/discoverydatagram.h"

#include <QtCore/QByteArray>

#include <cstdio>

namespace {

// The toolkit's own options, as the toolkit takes them with one dash or two.
struct ToolkitOption
{
    const char *name;
    // When true, unknownOption() skips the next argument too, so a value that starts with "-" is
    // not judged as an option.
    bool takesValue;
};
// Names stand without dashes, because unknownOption() strips one or two before its exact,
// case-sensitive comparison. A toolkit option left out here ends the start with status 2.
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"style", true}, {"stylesheet", true}, {"qmljsdebugger", true},
    // X11
    {"display", true}, {"name", true}, {"visual", true}, {"geometry", true}, {"title", true}, {"icon", true},
    {"reverse", false}, {"testability", false}, {"widgetcount", false}, {"qdevel", false}, {"qdebug", false},
    {"nograb", false}, {"dograb", false},
};
// Those also written "-name=value".
constexpr const char *kToolkitOptionsWithEquals[] = {"style", "stylesheet", "qmljsdebugger"};


} // namespace

// The first match from the left wins: "-v -h" prints the version and never gets to the help.
int StartOptions::answerInformationOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::printf("Usage: %s [options] [system file]\n"
                        "Remote control of networked DSP power amplifiers.\n"
                        "\n"
                        "Arguments:\n"
                        "  system file    a Varnolith system file (*.stm) to open at start\n"
                        "\n"
                        "Options:\n"
                        "  -h, --help     show this help and exit\n"
                        "  -v, --version  show the version and exit\n"
                        "\n"
                        "The toolkit's own options (-platform, -style, ...) are accepted too.\n",
                        "varnolith");
            return 0;
        }
        if (arg == "--version" || arg == "-v") {
            std::printf("%s %s\n", discovery::kProgramName, discovery::kProgramVersion);
            return 0;
        }
    }
    return -1;
}

QString StartOptions::unknownOption(const QStringList &arguments, bool *missingValue)
{
    if (missingValue)
        *missingValue = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A lone "-" counts as an option as well: its name is empty, matches nothing and is
        // refused.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String(kFindInstance))
            continue;
        // The toolkit takes its options with one dash or two.
        const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const ToolkitOption *known = nullptr;
        for (const ToolkitOption &option : kToolkitOptions) {
            if (name == QLatin1String(option.name))
                known = &option;
        }
        if (known) {
            if (!known->takesValue)
                continue;
            // With "-platform -x" the "-x" is taken as the value and skipped; with "-platform" as
            // the last argument there is nothing to skip, and the option itself is returned.
            if (i + 1 < arguments.size()) {
                ++i; // its value, whatever it looks like
                continue;
            }
            if (missingValue)
                *missingValue = true;
            return argument;
        }
        bool withEquals = false;
        // "-style=fusion" leaves the name "style=fusion", which the exact comparison above cannot
        // match, so the prefix up to "=" is tested here. "-platform=xcb" has no such entry and is
        // refused.
        for (const char *option : kToolkitOptionsWithEquals) {
            if (name.startsWith(QLatin1String(option) + QLatin1Char('=')))
                withEquals = true;
        }
        if (!withEquals)
            return argument;
    }
    return QString();
}

int StartOptions::refuseUnknownOptions(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    bool missingValue = false;
    const QString unknown = unknownOption(arguments, &missingValue);
    // Empty can only mean that nothing is to be refused, since an argument that is returned starts
    // with "-".
    if (unknown.isEmpty())
        return -1;
    StartRefusal::say(missingValue ? QStringLiteral("option '%1' needs a value (try --help)").arg(unknown)
                     : QStringLiteral("unknown option '%1' (try --help)").arg(unknown));
    return 2;
}

bool StartOptions::findInstanceOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        // QByteArray makes this a comparison of the text; two plain char pointers would be
        // compared by address.
        if (QByteArray(argv[i]) == kFindInstance)
            return true;
    }
    return false;
}

QString StartOptions::noDisplay()
{
    QStringList said;
    for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            said << QLatin1String(variable) + QLatin1Char('=') + StartRefusal::shellWord(qEnvironmentVariable(variable));
    }
    // Keeps the brackets in the line from being empty: either a display variable was listed above
    // or this phrase is added. With only QT_QPA_PLATFORM=xcb set, they hold "QT_QPA_PLATFORM=xcb;
    // neither DISPLAY nor WAYLAND_DISPLAY is set".
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        said << QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return QStringLiteral("cannot tell whether an instance runs: no display can be opened here (%1)")
        .arg(said.join(QStringLiteral("; ")));
}
