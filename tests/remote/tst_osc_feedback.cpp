// What OSC subscribers are sent, on a clock of the test's own: the messages for each change,
// the position's rate, and the bound on what one /subscribe can cause (life, cap per second,
// number of subscribers), which a forged source address must not turn into a flood.

#include "remote/osc_feedback.h"
#include "remote/osc_packet.h"
#include "test_env.h"

#include <QStringList>

#include <algorithm>

using namespace blorp;
using namespace std::chrono_literals;

namespace {

using Clock = OscFeedback::Clock;
const Clock::time_point t0 = Clock::time_point(1000s);

// One line per datagram: "port /address arg ...".
QStringList lines(const std::vector<OscDatagram> &out)
{
    QStringList result;
    for (const OscDatagram &datagram : out) {
        QString line = QString::number(datagram.peer.port);
        const bool read = osc::readPacket(datagram.bytes, [&](const osc::Message &message) {
            line += QLatin1Char(' ')
                + QString::fromUtf8(message.address.data(), qsizetype(message.address.size()));
            // Kept in a local: a range over the dereferenced temporary would dangle.
            const auto arguments = message.arguments();
            for (const osc::Argument &argument : *arguments) {
                if (const auto text = osc::text(argument))
                    line += QStringLiteral(" \"%1\"").arg(
                        QString::fromUtf8(text->data(), qsizetype(text->size())));
                else if (std::holds_alternative<float>(argument))
                    line += QStringLiteral(" %1").arg(double(std::get<float>(argument)));
                else
                    line += QStringLiteral(" %1").arg(*osc::integer(argument));
            }
        });
        result.append(read ? line : QStringLiteral("unreadable"));
    }
    return result;
}

OscPeer peer(std::uint16_t port)
{
    return {0x7F000001, port};
}

OscBoardState playing(const char *id, float position = 0, float duration = 2.5F)
{
    OscBoardState state;
    state.playing = true;
    state.id = id;
    state.label = std::string("Label of ") + id;
    state.durationSeconds = duration;
    state.positionSeconds = position;
    return state;
}

} // namespace

class TestOscFeedback : public QObject
{
    Q_OBJECT

private slots:
    void subscribingSendsTheCurrentState()
    {
        OscFeedback feedback;
        std::vector<OscDatagram> out;
        feedback.subscribe(peer(1), false, t0, out);
        QCOMPARE(lines(out), (QStringList{"1 /stopped", "1 /page 1"}));

        out.clear();
        OscBoardState state = playing("a", 0.5F);
        state.page = 3;
        feedback.update(state, t0, out);
        out.clear();
        feedback.subscribe(peer(2), false, t0 + 10ms, out);
        QCOMPARE(lines(out), (QStringList{"2 /playing \"a\" \"Label of a\" 2.5", "2 /page 3"}));
    }

    // Each step's state, then what every subscriber is sent for it.
    void changes_data()
    {
        QTest::addColumn<QList<OscBoardState>>("steps");
        QTest::addColumn<QStringList>("sent");

        OscBoardState stopped;
        OscBoardState page2;
        page2.page = 2;
        QTest::newRow("a clip starts, then ends") << QList{
            playing("a"), stopped} << QStringList{"1 /playing \"a\" \"Label of a\" 2.5", "1 /stopped"};
        QTest::newRow("the same state again sends nothing")
            << QList{playing("a"), playing("a")} << QStringList{"1 /playing \"a\" \"Label of a\" 2.5"};
        QTest::newRow("the position moving on is no change")
            << QList{playing("a"), playing("a", 0.5F)} << QStringList{"1 /playing \"a\" \"Label of a\" 2.5"};
        QTest::newRow("the position going back is a replay")
            << QList{playing("a", 1.0F), playing("a", 0.0F)}
            << QStringList{"1 /playing \"a\" \"Label of a\" 2.5", "1 /playing \"a\" \"Label of a\" 2.5"};
        QTest::newRow("another clip over the first")
            << QList{playing("a"), playing("b")}
            << QStringList{"1 /playing \"a\" \"Label of a\" 2.5", "1 /playing \"b\" \"Label of b\" 2.5"};
        QTest::newRow("the length becoming known")
            << QList{playing("a", 0, 0), playing("a", 0, 4)}
            << QStringList{"1 /playing \"a\" \"Label of a\" 0", "1 /playing \"a\" \"Label of a\" 4"};
        QTest::newRow("another page shown") << QList{page2, stopped} << QStringList{"1 /page 2", "1 /page 1"};
    }

    void changes()
    {
        QFETCH(QList<OscBoardState>, steps);
        QFETCH(QStringList, sent);

        OscFeedback feedback;
        std::vector<OscDatagram> out;
        feedback.subscribe(peer(1), false, t0, out);
        out.clear();
        auto now = t0;
        for (const OscBoardState &state : steps)
            feedback.update(state, now += 10ms, out);
        QCOMPARE(lines(out), sent);
    }

    // Positions are reported every 50 ms by the board; subscribers that asked get at most 10 a
    // second, the others none.
    void positionAtMostTenASecond()
    {
        OscFeedback feedback;
        std::vector<OscDatagram> out;
        feedback.update(playing("a", 0, 10.0F), t0, out);
        feedback.subscribe(peer(1), true, t0, out);
        feedback.subscribe(peer(2), false, t0, out);
        out.clear();
        auto now = t0;
        for (int step = 1; step <= 100; ++step) // 5 s
            feedback.update(playing("a", float(step) * 0.05F, 10.0F), now += 50ms, out);
        const QStringList sent = lines(out);
        const auto positions = std::count_if(
            sent.cbegin(), sent.cend(), [](const QString &line) { return line.startsWith("1 /position "); });
        QCOMPARE(positions, sent.size()); // nothing else, nothing for the other subscriber
        QVERIFY2(positions <= 50 && positions >= 40, qPrintable(sent.join('\n')));
    }

    // A burst of changes over the cap: no more than the cap goes out within the second, and
    // once the next second opens the subscriber is told the state as it is then.
    void capPerSecondAndCatchingUp()
    {
        OscFeedback feedback;
        std::vector<OscDatagram> out;
        feedback.subscribe(peer(1), false, t0, out);
        out.clear();
        auto now = t0;
        for (int i = 0; i < 100; ++i) {
            OscBoardState state = i % 2 ? playing("a") : OscBoardState{};
            state.page = 1 + i % 7;
            feedback.update(state, now += 1ms, out);
        }
        QCOMPARE(int(out.size()), OscFeedback::messagesPerSecond - 2); // the subscribe took two
        feedback.tick(now + 500ms, out);
        QCOMPARE(int(out.size()), OscFeedback::messagesPerSecond - 2);

        out.clear();
        feedback.tick(t0 + 1s, out);
        // The last state: playing "a" on page 2 (i = 99).
        QCOMPARE(lines(out), (QStringList{"1 /playing \"a\" \"Label of a\" 2.5", "1 /page 2"}));
        out.clear();
        feedback.tick(t0 + 1100ms, out);
        QCOMPARE(lines(out), QStringList{});
    }

    void expiryAndRenewal()
    {
        OscFeedback feedback;
        std::vector<OscDatagram> out;
        feedback.subscribe(peer(1), false, t0, out);
        feedback.subscribe(peer(2), false, t0, out);
        feedback.subscribe(peer(2), false, t0 + 50s, out); // renewed
        out.clear();
        feedback.update(playing("a"), t0 + 59s, out);
        QCOMPARE(lines(out).size(), 2);

        out.clear();
        feedback.update(OscBoardState{}, t0 + 60s, out);
        QCOMPARE(lines(out), QStringList{"2 /stopped"});
        QCOMPARE(feedback.subscriberCount(), std::size_t(1));

        feedback.tick(t0 + 110s, out);
        QCOMPARE(feedback.subscriberCount(), std::size_t(0));
        feedback.subscribe(peer(3), false, t0 + 111s, out);
        feedback.unsubscribe(peer(3));
        out.clear();
        feedback.update(playing("b"), t0 + 112s, out);
        QVERIFY(out.empty());
    }

    // A 17th subscriber pushes out the one renewed longest ago.
    void oldestGoesFirst()
    {
        OscFeedback feedback;
        std::vector<OscDatagram> out;
        for (std::uint16_t port = 1; port <= OscFeedback::maxSubscribers; ++port)
            feedback.subscribe(peer(port), false, t0 + std::chrono::seconds(port), out);
        feedback.subscribe(peer(1), false, t0 + 20s, out); // 1 renewed: 2 is now the oldest
        feedback.subscribe(peer(100), false, t0 + 21s, out);
        QCOMPARE(int(feedback.subscriberCount()), OscFeedback::maxSubscribers);
        out.clear();
        feedback.update(playing("a"), t0 + 22s, out);
        QStringList ports;
        for (const OscDatagram &datagram : out)
            ports.append(QString::number(datagram.peer.port));
        QVERIFY(!ports.contains(QStringLiteral("2")));
        QVERIFY(ports.contains(QStringLiteral("1")));
        QVERIFY(ports.contains(QStringLiteral("100")));
    }

    // The bound the README states: one /subscribe, against a board that changes as fast as it
    // can, gets at most the cap every second and nothing once its life is over; no message is
    // over the size bound.
    void whatOneSubscriberCanBeSent()
    {
        OscFeedback feedback;
        std::vector<OscDatagram> out;
        auto now = t0;
        const std::string longText(1000, 'x');
        std::size_t total = 0;
        feedback.subscribe(peer(1), true, t0, out);
        for (int ms = 0; ms < 70'000; ms += 5) {
            now = t0 + std::chrono::milliseconds(ms);
            OscBoardState state = playing(ms % 10 ? "a" : "b", float(ms % 1000) / 1000.0F);
            state.label = longText;
            state.page = 1 + ms % 7;
            feedback.update(state, now, out);
            feedback.tick(now, out);
            for (const OscDatagram &datagram : out)
                QVERIFY(datagram.bytes.size() <= OscFeedback::maxMessageBytes);
            total += out.size();
            out.clear();
        }
        QVERIFY2(
            total <= std::size_t(60 * OscFeedback::messagesPerSecond), qPrintable(QString::number(total)));
        QVERIFY(total > std::size_t(50 * OscFeedback::messagesPerSecond));
        QCOMPARE(feedback.subscriberCount(), std::size_t(0));
    }

    // Ids and labels are cut at a character, never inside one.
    void longTextIsCutAtACharacter()
    {
        OscBoardState state = playing("a");
        state.label = std::string(OscFeedback::maxTextBytes - 1, 'x') + "\xc3\xa9" + "tail";
        const std::string bytes = OscFeedback::playingMessage(state);
        QVERIFY(bytes.size() <= OscFeedback::maxMessageBytes);
        QString label;
        QVERIFY(osc::readPacket(bytes, [&](const osc::Message &message) {
            const auto text = osc::text(message.kept[1]);
            label = QString::fromUtf8(text->data(), qsizetype(text->size()));
        }));
        QCOMPARE(label, QString(qsizetype(OscFeedback::maxTextBytes - 1), QLatin1Char('x')));
    }
};

BLORP_TEST_MAIN(TestOscFeedback)
#include "tst_osc_feedback.moc"
