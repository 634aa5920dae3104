#pragma once
// The base of the tests that start the built program: each test function
// gets a sandbox (environment and temp folder) of its own, and the segment
// and semaphore its killed instances leave are released after it.

#include "instance/instanceuser.h"
#include "support/netns.h"
#include "support_instance.h"
#include "support_program.h"
#include "support_users.h"

#include <QtCore/QFileInfo>
#include <QtCore/QObject>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace startupsupport {

class StartupTest : public QObject
{
protected:
    // For the test class's initTestCase(), init() and cleanup().
    void requireProgram()
    {
        REQUIRE_PRIVATE_NETNS();
        QVERIFY2(QFileInfo(programsupport::programPath()).isExecutable(), qPrintable(programsupport::programPath()));
    }

    void makeSandbox()
    {
        sandbox = std::make_unique<QTemporaryDir>();
        QVERIFY(sandbox->isValid());
        QCOMPARE(programsupport::sandboxEnvironment(sandbox->path(), &env), QString());
    }

    void releaseKilledInstances() const
    {
        // Killed instances leave their segment and semaphore behind; they
        // outlive the temp folder, and a key file of a later test that gets
        // the same number would find them.
        const QString tmp = env.value("TMPDIR");
        const uid_t uid = uid_t(InstanceUser::userId());
        const key_t semaphore =
            instancesupport::lockKey(instancesupport::lockFile(tmp, uid, QStringLiteral("qipc_systemsem_")));
        userssupport::releaseSegment(tmp, uid);
        instancesupport::removeOwn(semaphore);
    }

    std::unique_ptr<programsupport::Program> start(const QStringList &arguments = QStringList(),
                                                   bool asUser = false) const
    {
        programsupport::Start how;
        how.withoutFileRights = asUser;
        return std::make_unique<programsupport::Program>(env, arguments, how);
    }

    std::unique_ptr<programsupport::Program> startShown(bool asUser = false) const
    {
        auto first = start(QStringList(), asUser);
        if (!first->waitFor("varnolith: window shown"))
            qWarning("program output: %s", first->errors.constData());
        return first;
    }

    // Where the program started with this test's environment listens, in order.
    QStringList serverAddresses() const { return instancesupport::addressesFor(env); }

    std::unique_ptr<QTemporaryDir> sandbox;
    QProcessEnvironment env;
};

} // namespace startupsupport
