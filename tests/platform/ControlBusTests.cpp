// The control interface on a private bus: delivery of each incoming message, argument checks,
// the caller's user id, the response object and its death.
#include "ControlBusPrivateBus.h"
#include "TestSupport.h"
#include "platform/ControlBus.h"
#include "platform/Identity.h"
#include "platform/MonitorClient.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>

#include <optional>

#include <unistd.h>

namespace {

// What the main application exports: records every message the agent sends it.
class FakeResponseObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.corvane.monitor.MonitorResponse")
public:
    struct Result {
        int state;
        int error;
        QString response;
        bool replyRequired;
    };
    QList<Result> results;
    int openPreferencesCount = 0;

public Q_SLOTS:
    Q_SCRIPTABLE void handleTestEmailResult(int state, int error, const QString& response)
    {
        results.append({state, error, response, message().isReplyRequired()});
    }
    Q_SCRIPTABLE void openCVMonitorPreferences() { ++openPreferencesCount; }
};

QDBusMessage controlCall(const char* method, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Identity::kAgentIdentifier),
        QLatin1String(ControlBus::kObjectPath), QLatin1String(ControlBus::kControlInterface), QLatin1String(method));
    call.setArguments(arguments);
    return call;
}

// The admin group of these tests: a group id no test user belongs to unless setpriv gives it.
constexpr gid_t kTestAdminGid = 4242;
AccessRule testRule()
{
    return AccessRule(::getuid(), QStringLiteral("corvane-test-admins"), kTestAdminGid);
}

// Calls without blocking the thread that also serves the agent object, and waits for the answer.
QDBusMessage callAndWait(QDBusConnection& connection, const QDBusMessage& call)
{
    QDBusPendingCall pending = connection.asyncCall(call, 5000);
    waitUntil([&] { return pending.isFinished(); });
    return pending.reply();
}

class ControlBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fBus.isRunning());
        fAgentConnection = fBus.connect();
        ASSERT_TRUE(fAgentConnection.isConnected());
        fControlBus = std::make_unique<ControlBus>(fAgentConnection, testRule());
        ControlBus::Handlers h;
        h.setApplicationControllerPtr = [this](const ApplicationControllerProxy& p, bool changed) {
            fEvents << QStringLiteral("setApplicationControllerPtr %1 %2").arg(p.path).arg(changed);
        };
        h.connectionDidDie = [this] { fEvents << QStringLiteral("connectionDidDie"); };
        h.setPreferenceObjectForKey = [this](const QVariant& v, const QString& key) {
            fValues.append(v);
            fEvents << QStringLiteral("setPreferenceObjectForKey ") + key;
        };
        h.sendTestEmailToServer = [this](bool primary) {
            fEvents << QStringLiteral("sendTestEmailToServer %1").arg(primary);
        };
        h.cancelCurrentEmail = [this] { fEvents << QStringLiteral("cancelCurrentEmail"); };
        h.readDriverPreferences = [this] { fEvents << QStringLiteral("readDriverPreferences"); };
        h.handleCorvaneEventRec = [this](const QByteArray& record, const QString& bsdName) {
            fEvents << QStringLiteral("handleCorvaneEventRec %1 %2 %3")
                           .arg(record.size())
                           .arg(bsdName.isNull() ? QStringLiteral("<none>") : bsdName)
                           .arg(int(record.at(4)));
        };
        h.callRefused = [this](const QString& reason) { fRefusals << reason; };
        fControlBus->setHandlers(h);
        QString error;
        ASSERT_TRUE(fControlBus->start(&error)) << error.toStdString();
    }

    PrivateBus fBus;
    QDBusConnection fAgentConnection{QString()};
    std::unique_ptr<ControlBus> fControlBus;
    QStringList fEvents;
    QVariantList fValues;
    QStringList fRefusals;
};

TEST_F(ControlBusTest, DeliversEachIncomingMessageOneWayInOrder)
{
    QDBusConnection client = fBus.connect();
    QByteArray record(ControlBus::kCorvaneEventRecSize, '\0');
    record[4] = 107;
    QVariantMap server{{"OutgoingServerName", "smtp.example.com"}, {"OutgoingServerPort", 587},
        {"OutgoingServerPassword", QByteArray("\x01\x02\x00\x03", 4)}};
    QVariantMap settings{{"EmailNotificationEnabled", true}, {"PrimarySMTPServer", server},
        {"AddresseesArray", QVariantList{QVariantMap{{"Name", "Ops"}, {"Address", "ops@example.com"}}}}};

    // The product's application sends without waiting for replies.
    for (const QDBusMessage& call : {controlCall("setPreferenceObjectForKey",
                                         {QVariant::fromValue(QDBusVariant(settings)), "EmailPreferencesDictionary"}),
             controlCall(
                 "setPreferenceObjectForKey", {QVariant::fromValue(QDBusVariant(812345.5)), "CVUpdateLaterTimeStamp"}),
             controlCall("sendTestEmailToServer", {false}), controlCall("cancelCurrentEmail"),
             controlCall("readDriverPreferences"), controlCall("handleCorvaneEventRec", {record, "disk3"}),
             controlCall("handleCorvaneEventRec", {record, ""})})
        ASSERT_TRUE(client.send(call));

    ASSERT_TRUE(waitUntil([&] { return fEvents.size() == 7; })) << fEvents.join('|').toStdString();
    EXPECT_EQ(fEvents,
        QStringList({"setPreferenceObjectForKey EmailPreferencesDictionary",
            "setPreferenceObjectForKey CVUpdateLaterTimeStamp", "sendTestEmailToServer 0", "cancelCurrentEmail",
            "readDriverPreferences", "handleCorvaneEventRec 136 disk3 107", "handleCorvaneEventRec 136 <none> 107"}));
    // Containers arrive as plain maps, lists and byte arrays, not as D-Bus wrappers.
    const QVariantMap received = fValues.at(0).toMap();
    EXPECT_EQ(received.value("EmailNotificationEnabled").metaType().id(), QMetaType::Bool);
    const QVariantMap receivedServer = received.value("PrimarySMTPServer").toMap();
    EXPECT_EQ(receivedServer.value("OutgoingServerName").toString(), "smtp.example.com");
    EXPECT_EQ(receivedServer.value("OutgoingServerPort").toInt(), 587);
    EXPECT_EQ(receivedServer.value("OutgoingServerPassword").metaType().id(), QMetaType::QByteArray);
    EXPECT_EQ(receivedServer.value("OutgoingServerPassword").toByteArray(), QByteArray("\x01\x02\x00\x03", 4));
    const QVariantList addressees = received.value("AddresseesArray").toList();
    ASSERT_EQ(addressees.size(), 1);
    EXPECT_EQ(addressees.at(0).toMap().value("Address").toString(), "ops@example.com");
    EXPECT_EQ(fValues.at(1).metaType().id(), QMetaType::Double);
    EXPECT_TRUE(fRefusals.isEmpty());
}

TEST_F(ControlBusTest, OperationRecordOfAnyOtherLengthIsRejectedWithAnError)
{
    QDBusConnection client = fBus.connect();
    for (int size : {0, 135, 137, 192}) {
        const QDBusMessage reply =
            callAndWait(client, controlCall("handleCorvaneEventRec", {QByteArray(size, '\x01'), "disk2"}));
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << size;
        EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs") << size;
    }
    EXPECT_TRUE(fEvents.isEmpty()) << fEvents.join('|').toStdString();
    EXPECT_EQ(fRefusals.size(), 4);
    // A caller that asks for a reply to an admitted call gets an empty one.
    const QDBusMessage ok = callAndWait(client, controlCall("readDriverPreferences"));
    EXPECT_EQ(ok.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(fEvents, QStringList{"readDriverPreferences"});
}

TEST(AccessRuleTest, EveryoneReadsAndOnlyRootTheAgentsUserAndAdminsAct)
{
    const AccessRule rule(1000, QStringLiteral("wheel"), 10);
    struct Case {
        const char* who;
        CallerCredentials caller;
        bool mayAct;
    } cases[] = {
        {"root", {0, QList<gid_t>{0}}, true},
        {"the agent's user", {1000, QList<gid_t>{1000}}, true},
        {"an admin", {1001, QList<gid_t>{1001, 10}}, true},
        {"another user", {1002, QList<gid_t>{1002, 100}}, false},
        {"another user without groups", {1003, QList<gid_t>{}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(rule.allows(c.caller, CallerNeed::Read)) << c.who;
        EXPECT_EQ(rule.allows(c.caller, CallerNeed::Act), c.mayAct) << c.who;
    }
    // The refusal names the rule.
    const QString refusal = rule.refusal({1002, QList<gid_t>{1002}}, CallerNeed::Act);
    EXPECT_TRUE(refusal.contains("user id 1002 may read but not act")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains("root, the agent's own user (id 1000) and the members of the group wheel"))
        << refusal.toStdString();
    // Without an existing admin group, only root and the agent's user act.
    const AccessRule noGroup(1000, QStringLiteral("nosuchgroup"), std::nullopt);
    EXPECT_FALSE(noGroup.allows({1001, QList<gid_t>{10}}, CallerNeed::Act));
    EXPECT_TRUE(noGroup.allows({0, std::nullopt}, CallerNeed::Act));
    // Groups the bus did not tell come from the user database: root's include group 0.
    const AccessRule rootGroup(1000, QStringLiteral("root"), 0);
    EXPECT_TRUE(rootGroup.allows({0, std::nullopt}, CallerNeed::Act));
}

// Real callers of other user ids through the bus daemon, whose credentials (user and groups)
// the agent checks: reading passes for everyone; acting for root, the agent's user and admins.
TEST_F(ControlBusTest, CallersAreAdmittedByTheAccessRule)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to call as another user";
    ControlBus::DiagnosticsHandlers diagnostics;
    diagnostics.dialogs = [] { return QVariantMap{{"pendingCount", 0}}; };
    diagnostics.pressDialogButton = [this](int button, bool, QString*) {
        fEvents << QStringLiteral("press %1").arg(button);
        return true;
    };
    fControlBus->setDiagnosticsHandlers(diagnostics);

    const QString destination = "--dest=" + QLatin1String(Identity::kAgentIdentifier);
    const QString diagnosticsPath = QLatin1String(ControlBus::kDiagnosticsPath);
    const QString diagnosticsInterface = QLatin1String(ControlBus::kDiagnosticsInterface);
    const QStringList read = {diagnosticsPath, diagnosticsInterface + ".dialogs"};
    const QStringList press = {
        diagnosticsPath, diagnosticsInterface + ".pressDialogButton", "int32:1", "boolean:false"};
    const QStringList mail = {ControlBus::kObjectPath,
        QLatin1String(ControlBus::kControlInterface) + ".sendTestEmailToServer", "boolean:true"};
    const QStringList nobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    const QStringList admin = {"--reuid=65534", "--regid=65534", "--groups=" + QString::number(kTestAdminGid)};
    struct Case {
        const char* who;
        QStringList identity; // empty: this process's user (root)
        QStringList call;
        bool admitted;
    } cases[] = {
        {"root reads", {}, read, true},
        {"root presses", {}, press, true},
        {"nobody reads", nobody, read, true},
        {"nobody presses", nobody, press, false},
        {"nobody mails", nobody, mail, false},
        {"an admin presses", admin, press, true},
        {"an admin mails", admin, mail, true},
    };
    for (const Case& c : cases) {
        fEvents.clear();
        fRefusals.clear();
        QStringList arguments = c.identity;
        if (!arguments.isEmpty())
            arguments << "--"
                      << "dbus-send";
        arguments << "--bus=" + fBus.address() << "--print-reply" << destination << c.call;
        QProcess caller;
        caller.start(c.identity.isEmpty() ? QStringLiteral("dbus-send") : QStringLiteral("setpriv"), arguments);
        ASSERT_TRUE(caller.waitForStarted()) << c.who;
        ASSERT_TRUE(waitUntil([&] { return caller.state() == QProcess::NotRunning; })) << c.who;
        const QString errors = QString::fromUtf8(caller.readAllStandardError());
        EXPECT_EQ(caller.exitCode() == 0, c.admitted) << c.who << ": " << errors.toStdString();
        if (c.admitted) {
            EXPECT_TRUE(fRefusals.isEmpty()) << c.who;
        } else {
            EXPECT_EQ(fRefusals.size(), 1) << c.who;
            EXPECT_TRUE(errors.contains("AccessDenied")) << c.who << ": " << errors.toStdString();
            EXPECT_TRUE(errors.contains("may read but not act")) << c.who << ": " << errors.toStdString();
            EXPECT_TRUE(fEvents.isEmpty()) << c.who;
        }
    }
}

TEST_F(ControlBusTest, ResponseObjectGetsOneWayMessagesUntilItsOwnerLeaves)
{
    EXPECT_FALSE(fControlBus->handleTestEmailResult(1, 0, QString())); // nobody registered yet

    std::optional<QDBusConnection> appConnection = fBus.connect();
    QDBusConnection& app = *appConnection;
    FakeResponseObject responder;
    ASSERT_TRUE(app.registerObject("/App/Controller", &responder, QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(app.send(
        controlCall("setApplicationControllerPtr", {QVariant::fromValue(QDBusObjectPath("/App/Controller"))})));
    ASSERT_TRUE(waitUntil([&] { return fControlBus->hasApplicationController(); }));
    EXPECT_EQ(fControlBus->applicationController().service, app.baseService());
    EXPECT_EQ(fEvents, QStringList{"setApplicationControllerPtr /App/Controller 1"});

    EXPECT_TRUE(fControlBus->handleTestEmailResult(1, 0, QString()));
    EXPECT_TRUE(fControlBus->handleTestEmailResult(8, 10, QStringLiteral("421 closing")));
    EXPECT_TRUE(fControlBus->openCVMonitorPreferences());
    ASSERT_TRUE(waitUntil([&] { return responder.results.size() == 2 && responder.openPreferencesCount == 1; }));
    EXPECT_EQ(responder.results.at(1).state, 8);
    EXPECT_EQ(responder.results.at(1).error, 10);
    EXPECT_EQ(responder.results.at(1).response, "421 closing");
    EXPECT_FALSE(responder.results.at(0).replyRequired);

    // The same object registering again is no change.
    ASSERT_TRUE(app.send(
        controlCall("setApplicationControllerPtr", {QVariant::fromValue(QDBusObjectPath("/App/Controller"))})));
    ASSERT_TRUE(waitUntil([&] { return fEvents.size() == 2; }));
    EXPECT_EQ(fEvents.at(1), "setApplicationControllerPtr /App/Controller 0");

    const QString appName = app.name();
    appConnection.reset();
    fBus.disconnect(appName);
    ASSERT_TRUE(waitUntil([&] { return fEvents.size() == 3; }));
    EXPECT_EQ(fEvents.at(2), "connectionDidDie");
    EXPECT_FALSE(fControlBus->hasApplicationController());
    EXPECT_FALSE(fControlBus->handleTestEmailResult(9, 0, QString()));
}

TEST_F(ControlBusTest, NewResponseObjectReplacesTheOldOneWhoseDeathNoLongerCounts)
{
    std::optional<QDBusConnection> first = fBus.connect();
    std::optional<QDBusConnection> second = fBus.connect();
    const QString firstName = first->name(), secondName = second->name();
    FakeResponseObject firstResponder, secondResponder;
    ASSERT_TRUE(first->registerObject("/A", &firstResponder, QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(second->registerObject("/B", &secondResponder, QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(first->send(controlCall("setApplicationControllerPtr", {QVariant::fromValue(QDBusObjectPath("/A"))})));
    ASSERT_TRUE(waitUntil([&] { return fEvents.size() == 1; }));
    ASSERT_TRUE(second->send(controlCall("setApplicationControllerPtr", {QVariant::fromValue(QDBusObjectPath("/B"))})));
    ASSERT_TRUE(waitUntil([&] { return fEvents.size() == 2; }));
    EXPECT_EQ(fEvents.at(1), "setApplicationControllerPtr /B 1");

    first.reset();
    fBus.disconnect(firstName);
    EXPECT_TRUE(fControlBus->handleTestEmailResult(9, 0, QString()));
    ASSERT_TRUE(waitUntil([&] { return secondResponder.results.size() == 1; }));
    EXPECT_TRUE(firstResponder.results.isEmpty());
    EXPECT_EQ(fEvents.size(), 2) << "the replaced object's death is not the application's";

    second.reset();
    fBus.disconnect(secondName);
    ASSERT_TRUE(waitUntil([&] { return fEvents.size() == 3; }));
    EXPECT_EQ(fEvents.at(2), "connectionDidDie");
}

TEST_F(ControlBusTest, SecondAgentCannotTakeTheName)
{
    ControlBus other(fBus.connect(), testRule());
    QString error;
    EXPECT_FALSE(other.start(&error));
    EXPECT_TRUE(error.contains(QLatin1String(Identity::kAgentIdentifier))) << error.toStdString();
    EXPECT_TRUE(fControlBus->isStarted());
}

// The monitor publishes its state; a front end's client follows it from the signals alone, and
// presses through it reach the monitor or come back with the monitor's reason.
TEST_F(ControlBusTest, ClientFollowsPublishedStateAndPresses)
{
    QVariantMap status{{"displayState", 1}};
    QVariantMap dialogs{{"pendingCount", 0}};
    fControlBus->setStatusHandlers({[&] { return status; }});
    ControlBus::DiagnosticsHandlers diagnostics;
    diagnostics.dialogs = [&] { return dialogs; };
    diagnostics.pressDialogButton = [this](int button, bool suppress, QString* reason) {
        if (button == 3) {
            *reason = QStringLiteral("button 3 is not shown in this dialog");
            return false;
        }
        fEvents << QStringLiteral("press %1 %2").arg(button).arg(suppress);
        return true;
    };
    fControlBus->setDiagnosticsHandlers(diagnostics);

    QDBusConnection clientConnection = fBus.connect();
    ASSERT_TRUE(MonitorClient::monitorIsRunning(clientConnection));
    MonitorClient client(clientConnection);
    QList<QVariantMap> statusSignals, dialogSignals;
    QObject::connect(&client, &MonitorClient::statusChanged, [&](const QVariantMap& m) { statusSignals << m; });
    QObject::connect(&client, &MonitorClient::dialogsChanged, [&](const QVariantMap& m) { dialogSignals << m; });
    QString error;
    ASSERT_TRUE(client.start(&error)) << error.toStdString();
    EXPECT_EQ(client.status().value("displayState").toInt(), 1);
    statusSignals.clear();
    dialogSignals.clear();

    // Nested maps and lists, as the disks are, arrive as plain values.
    status = {{"displayState", 3}, {"disks", QVariantList{QVariantMap{{"bsdName", "sdb"}, {"verdict", "failed"}}}}};
    fControlBus->publishStatus(status);
    fControlBus->publishStatus(status); // unchanged: no second signal
    dialogs = {{"pendingCount", 1}, {"dialogSerial", 4}, {"dialog", QVariantMap{{"title", "Disk failed"}}}};
    fControlBus->publishDialogs(dialogs);
    ASSERT_TRUE(waitUntil([&] { return statusSignals.size() == 1 && dialogSignals.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(statusSignals.size(), 1);
    EXPECT_EQ(client.status().value("displayState").toInt(), 3);
    EXPECT_EQ(client.status().value("disks").toList().value(0).toMap().value("verdict").toString(), "failed");
    EXPECT_EQ(client.dialogs().value("dialog").toMap().value("title").toString(), "Disk failed");

    QStringList answers;
    client.pressDialogButton(1, true, [&](const QString& refusal) { answers << refusal; });
    client.pressDialogButton(3, false, [&](const QString& refusal) { answers << refusal; });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, QStringList({QString(), "button 3 is not shown in this dialog"}));
    EXPECT_EQ(fEvents, QStringList{"press 1 1"});
}

} // namespace

#include "ControlBusTests.moc"
