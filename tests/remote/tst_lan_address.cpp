#include "remote/lan_address.h"
#include "test_env.h"

#include <QRegularExpression>

using namespace blorp;
using LanAddress::Interface;

Q_DECLARE_METATYPE(QList<LanAddress::Interface>)

class TestLanAddress : public QObject
{
    Q_OBJECT

private slots:
    void choose_data()
    {
        QTest::addColumn<QList<Interface>>("interfaces");
        QTest::addColumn<QString>("routeInterface");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QStringList>("others");

        const Interface lo{"lo", true, true, {"127.0.0.1"}};
        const Interface docker{"docker0", true, false, {"172.17.0.1"}};
        const Interface wifi{"wlan0", true, false, {"192.168.1.23", "192.168.1.24"}};
        const Interface cable{"eth0", true, false, {"10.0.0.5"}};
        const Interface down{"eth1", false, false, {"10.9.9.9"}};

        QTest::newRow("default route wins over list order")
            << QList<Interface>{lo, docker, wifi} << "wlan0"
            << "192.168.1.23" << QStringList{"172.17.0.1", "192.168.1.24"};
        QTest::newRow("no default route: first up non-loopback")
            << QList<Interface>{lo, down, cable, wifi} << ""
            << "10.0.0.5" << QStringList{"192.168.1.23", "192.168.1.24"};
        QTest::newRow("default route on an interface without IPv4")
            << QList<Interface>{lo, Interface{"tun0", true, false, {}}, cable} << "tun0"
            << "10.0.0.5" << QStringList();
        QTest::newRow("default route interface down") << QList<Interface>{lo, down, cable} << "eth1"
                                                      << "10.0.0.5" << QStringList();
        QTest::newRow("only loopback") << QList<Interface>{lo} << ""
                                       << "127.0.0.1" << QStringList();
        QTest::newRow("nothing at all") << QList<Interface>{} << "eth0"
                                        << "127.0.0.1" << QStringList();
    }

    void choose()
    {
        QFETCH(QList<Interface>, interfaces);
        QFETCH(QString, routeInterface);
        QFETCH(QString, primary);
        QFETCH(QStringList, others);
        const LanAddress::Choice choice = LanAddress::choose(interfaces, routeInterface);
        QCOMPARE(choice.primary, primary);
        QCOMPARE(choice.others, others);
    }

    void defaultRouteInterface_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("expected");
        const QString head
            = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
        QTest::newRow("default via wlan0") << head
                + "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                  "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                           << "wlan0";
        QTest::newRow("no default route")
            << head + "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
            << "";
        QTest::newRow("default route not up") << head
                + "eth0\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
                  "eth1\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                              << "eth1";
        QTest::newRow("empty") << QString() << "";
    }

    void defaultRouteInterface()
    {
        QFETCH(QString, table);
        QFETCH(QString, expected);
        QCOMPARE(LanAddress::defaultRouteInterface(table), expected);
    }

    // This machine: an IPv4 address that parses, and the URL phones open.
    void current()
    {
        const LanAddress::Choice choice = LanAddress::current();
        const QRegularExpression dottedQuad(
            QStringLiteral(R"(^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$)"));
        const auto match = dottedQuad.match(choice.primary);
        QVERIFY2(match.hasMatch(), qPrintable(choice.primary));
        for (int part = 1; part <= 4; ++part)
            QVERIFY(match.captured(part).toInt() <= 255);
        QVERIFY(!choice.others.contains(choice.primary));
        QCOMPARE(LanAddress::url(choice.primary, 8420), "http://" + choice.primary + ":8420/");
    }
};

BLORP_TEST_MAIN(TestLanAddress)
#include "tst_lan_address.moc"
