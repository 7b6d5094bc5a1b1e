#include "testenv.h"

#include "lobbytexts.h"

using Lumo::LobbyTexts;

namespace {

// The local lobby id handed to refusal; it has the qv4k9w prefix that otherCode shares and that
// the version check accepts.
const QString ownId = QStringLiteral("qv4k9w0123456789abcdef0123");
// A full code of another host: an id, one colon, then a second part.
const QString otherCode = QStringLiteral("qv4k9wfedcba9876543210fedc:00112233445566778899");

} // namespace

class TestLobbyTexts : public QObject
{
    Q_OBJECT

private slots:
    void windowTitle_data();
    void windowTitle();
    void lobbyLink();
    void refusal_data();
    void refusal();
};

void TestLobbyTexts::windowTitle_data()
{
    QTest::addColumn<QString>("discordUser");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("title");

    QTest::newRow("no Discord user") << QString() << "[Online]"
                                     << "LUMO 2.0.0 [Online]";
    QTest::newRow("Discord user between version and status")
            << "hunter"
            << "[Connecting]"
            << "LUMO 2.0.0 (Logged in to Discord as @hunter) [Connecting]";
    QTest::newRow("offline with user") << "hunter"
                                       << "[Offline]"
                                       << "LUMO 2.0.0 (Logged in to Discord as @hunter) [Offline]";
}

void TestLobbyTexts::windowTitle()
{
    QFETCH(QString, discordUser);
    QFETCH(QString, status);
    QFETCH(QString, title);
    // Only a non-empty user gets the Discord text; an empty one leaves the title as version plus
    // status, e.g. "LUMO 2.0.0 [Online]".
    const QString userText =
            discordUser.isEmpty() ? QString() : LobbyTexts::discordUserText(discordUser);
    QCOMPARE(LobbyTexts::windowTitle("2.0.0", userText, status), title);
}

void TestLobbyTexts::lobbyLink()
{
    QCOMPARE(LobbyTexts::lobbyLink(otherCode), "<lumo://" + otherCode + ">");
}

void TestLobbyTexts::refusal_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("refusal");

    const QString format = QStringLiteral("Invalid code format.");
    const QString self = QStringLiteral("Cannot to connect to self-lobby.");
    const QString version =
            QStringLiteral("The requested session uses an incompatible LUMO version.");

    QTest::newRow("another host's code") << otherCode << QString();
    QTest::newRow("no colon") << "abc" << format;
    QTest::newRow("two colons") << "a:b:c" << format;
    // Adding ":x" to an otherwise accepted code makes a second colon, and the format check wins
    // over the good prefix.
    QTest::newRow("two colons, valid prefix") << otherCode + ":x" << format;
    QTest::newRow("own lobby") << ownId + ":99999999999999999999" << self;
    // The own check comes before the version check, and is exact.
    QTest::newRow("own id in upper case") << ownId.toUpper() + ":0" << version;
    QTest::newRow("other prefix") << "xyz:123" << version;
    // The prefix compare is case sensitive: the upper-cased code is refused as another version,
    // not accepted.
    QTest::newRow("prefix in upper case") << otherCode.toUpper() << version;
    // A code from a Discord join is not trimmed.
    QTest::newRow("leading blank") << " " + otherCode << version;
    // A code with an empty part after the colon is accepted: only the colon count, the own id and
    // the prefix decide here.
    QTest::newRow("empty second part") << "qv4k9wfedcba9876543210fedc:" << QString();
}

void TestLobbyTexts::refusal()
{
    QFETCH(QString, code);
    QFETCH(QString, refusal);
    QCOMPARE(LobbyTexts::refusal(code, ownId), refusal);
}

LUMO_TEST_MAIN_CORE(TestLobbyTexts)
#include "tst_lobbytexts.moc"
