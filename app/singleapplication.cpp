#include "app/singleapplication.h"

#include "app/mainwindow.h"
#include "link/discoverydatagram.h"

#include <QtCore/QRegExp>
#include <QtCore/QSharedMemory>
#include <QtGui/QFileOpenEvent>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <cstdio>
#include <cstdlib>

struct SingleApplicationPrivate
{
    QSharedMemory *sharedMemory = nullptr;
    SingleApplication *application = nullptr;
    QLocalServer *localServer = nullptr;
    QLocalSocket *localSocket = nullptr;
};

namespace {

// Tests watch the instance hand-over on standard error when this is set.
bool traceEnabled()
{
    static const bool on = qEnvironmentVariableIsSet("VARNOLITH_TRACE_INSTANCE");
    return on;
}

void trace(const char *what)
{
    if (traceEnabled()) {
        std::fprintf(stderr, "varnolith: %s\n", what);
        std::fflush(stderr);
    }
}

} // namespace

int SingleApplication::answerInformationOptions(int argc, char **argv)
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

QString SingleApplication::unknownOption(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(QLatin1Char('-')))
            return arguments.at(i);
    }
    return QString();
}

QString SingleApplication::instanceKey()
{
    QString key = QCoreApplication::organizationName() + QCoreApplication::applicationName();
    key.remove(QRegExp(QStringLiteral("[^\\w\\-. ]")));
    return key;
}

SingleApplication::SingleApplication(int &argc, char **argv, bool refuseOptions)
    : QApplication(argc, argv)
    , d(new SingleApplicationPrivate)
{
    d->application = this;
    // Checked before the instance lock is touched: a mistyped option must
    // neither start a window nor raise a running one.
    const QString unknown = refuseOptions ? unknownOption(arguments()) : QString();
    if (!unknown.isEmpty()) {
        std::fprintf(stderr, "varnolith: unknown option '%s' (try --help)\n", qPrintable(unknown));
        std::fflush(stderr);
        std::exit(2);
    }
    const QString key = instanceKey();
    d->sharedMemory = new QSharedMemory(key);

    if (d->sharedMemory->create(1, QSharedMemory::ReadOnly)) {
        becomeFirstInstance();
        return;
    }

    // Another instance holds the segment: knock on its door and leave.
    d->localSocket = new QLocalSocket;
    d->localSocket->connectToServer(key, QIODevice::ReadWrite);
    if (d->localSocket->waitForConnected(kConnectTimeoutMs)) {
        trace("second instance");
        std::exit(0);
    }

    // Nobody answers. A segment left behind by a crashed or killed instance
    // would otherwise block every later start: attaching and detaching
    // removes a segment that no live process holds, so the creation can be
    // tried once more. A segment that a live instance still holds survives.
    delete d->localSocket;
    d->localSocket = nullptr;
    if (d->sharedMemory->attach(QSharedMemory::ReadOnly))
        d->sharedMemory->detach();
    if (d->sharedMemory->create(1, QSharedMemory::ReadOnly)) {
        trace("stale instance segment cleared");
        becomeFirstInstance();
        return;
    }
    delete d->sharedMemory;
    d->sharedMemory = nullptr;
    trace("second instance");
    std::exit(0);
}

bool SingleApplication::becomeFirstInstance()
{
    const QString key = instanceKey();
    d->localServer = new QLocalServer;
    // Clears a server name left by an instance that ended without closing it.
    QLocalServer::removeServer(key);
    const bool listening = d->localServer->listen(key);
    connect(d->localServer, &QLocalServer::newConnection, this, &SingleApplication::slotConnectionEstablished);
    trace("first instance");
    return listening;
}

SingleApplication::~SingleApplication()
{
    delete d->sharedMemory;
    d->sharedMemory = nullptr;
    if (d->localServer)
        d->localServer->close();
    // The server and sockets are the application's children and go with it.
    delete d;
    d = nullptr;
}

bool SingleApplication::event(QEvent *e)
{
    if (e->type() == QEvent::FileOpen && mainWindow) {
        mainWindow->setMacOpenedFileName(static_cast<QFileOpenEvent *>(e)->file());
        return true;
    }
    return QApplication::event(e);
}

void SingleApplication::slotConnectionEstablished()
{
    QLocalSocket *connection = d->localServer->nextPendingConnection();
    if (connection) {
        connection->close();
        delete connection;
    }
    trace("showUp");
    emit showUp();
}
