/*
 * Checks the identity that Lumo::LobbyIdentity::make draws: a user id of the prefix "qv4k9w" and
 * 20 lowercase hex digits, a second part of 20 hex digits, and a code and topic joining the two
 * with ':' and '/'. A second test checks that two draws share neither part.
 */
#include "testenv.h"

#include "lobbyidentity.h"

#include <QRegularExpression>

class TestLobbyIdentity : public QObject
{
    Q_OBJECT

private slots:
    void shapeOfCodeAndTopic();
    void newIdentityEveryTime();
};

void TestLobbyIdentity::shapeOfCodeAndTopic()
{
    static const QRegularExpression hex20(QStringLiteral("^[0-9a-f]{20}$"));
    // Many draws, so the UUID's version and variant digits show in every one.
    for (int i = 0; i < 200; ++i) {
        const Lumo::LobbyIdentity id = Lumo::LobbyIdentity::make();
        QCOMPARE(id.userId.size(), 26);
        QVERIFY(id.userId.startsWith(QLatin1String("qv4k9w")));
        QVERIFY2(hex20.match(id.userId.mid(6)).hasMatch(), qPrintable(id.userId));
        QVERIFY2(hex20.match(id.secondPart).hasMatch(), qPrintable(id.secondPart));
        // Index 6 is the tail's first digit; it must be the version digit '4', and index 10 a
        // variant digit of 8, 9, a or b.
        QCOMPARE(id.userId.at(6), QLatin1Char('4'));
        QVERIFY2(QStringLiteral("89ab").contains(id.userId.at(10)), qPrintable(id.userId));
        QCOMPARE(id.secondPart.at(12), QLatin1Char('4'));
        // 26 user id characters, one ':' and 20 second part digits make 47.
        QCOMPARE(id.code().size(), 47);
        QCOMPARE(id.code(), id.userId + ':' + id.secondPart);
        QCOMPARE(id.topic(), id.userId + '/' + id.secondPart);
    }
}

void TestLobbyIdentity::newIdentityEveryTime()
{
    const Lumo::LobbyIdentity a = Lumo::LobbyIdentity::make();
    const Lumo::LobbyIdentity b = Lumo::LobbyIdentity::make();
    QVERIFY(a.userId != b.userId);
    QVERIFY(a.secondPart != b.secondPart);
    QVERIFY(a.userId.mid(6) != a.secondPart);
}

LUMO_TEST_MAIN_CORE(TestLobbyIdentity)
#include "tst_lobbyidentity.moc"
