// The `midi/map` table and the MIDI messages it is matched against: triggers, decoding, the
// stored text with its malformed entries (one line on standard error each, the rest kept),
// which entry acts, conflicts for learn, and the lights MidiControl asks for.

#include "core/midi/midi_control.h"
#include "core/midi/midi_map.h"
#include "core/preferences.h"
#include "test_env.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

using namespace blorp;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

std::optional<MidiEvent> decode(const QByteArray &bytes)
{
    return MidiEvent::decode(
        {reinterpret_cast<const std::uint8_t *>(bytes.constData()), size_t(bytes.size())});
}

MidiEvent midiEvent(MidiEvent::Kind kind, int channel, int number, int value)
{
    return {kind, channel, number, value};
}

// What `run` writes to standard error.
template <typename Run> QByteArray standardError(Run run)
{
    QTemporaryFile file;
    if (!file.open())
        return "no temporary file";
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(file.handle(), 2);
    run();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    file.seek(0);
    return file.readAll();
}

} // namespace

class TestMidiMap : public QObject
{
    Q_OBJECT

private slots:
    void triggers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        QTest::newRow("note") << "note 36" << true;
        QTest::newRow("cc") << "cc 0" << true;
        QTest::newRow("highest") << "note 127" << true;
        QTest::newRow("channel 1") << "ch1 note 36" << true;
        QTest::newRow("channel 16") << "ch16 cc 7" << true;
        QTest::newRow("note 128") << "note 128" << false;
        QTest::newRow("channel 0") << "ch0 note 1" << false;
        QTest::newRow("channel 17") << "ch17 note 1" << false;
        QTest::newRow("capital") << "Note 36" << false;
        QTest::newRow("two spaces") << "note  36" << false;
        QTest::newRow("negative") << "cc -1" << false;
        QTest::newRow("no space after the channel") << "ch1note 3" << false;
        QTest::newRow("trailing text") << "note 3 x" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("program change") << "pc 3" << false;
    }

    void triggers()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto trigger = MidiTrigger::parse(text);
        QCOMPARE(trigger.has_value(), valid);
        if (trigger)
            QCOMPARE(trigger->text(), text);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<bool>("control");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("presses");

        QTest::newRow("note-on") << QByteArray::fromHex("902464") << true << false << 1 << 36 << true;
        QTest::newRow("note-on at velocity 0")
            << QByteArray::fromHex("902400") << true << false << 1 << 36 << false;
        QTest::newRow("note-off with velocity")
            << QByteArray::fromHex("802440") << true << false << 1 << 36 << false;
        QTest::newRow("channel 16") << QByteArray::fromHex("9f0101") << true << false << 16 << 1 << true;
        QTest::newRow("cc at 64") << QByteArray::fromHex("b01440") << true << true << 1 << 20 << true;
        QTest::newRow("cc at 63") << QByteArray::fromHex("b0143f") << true << true << 1 << 20 << false;
        QTest::newRow("pitch bend") << QByteArray::fromHex("e00040") << false << false << 0 << 0 << false;
        QTest::newRow("program change") << QByteArray::fromHex("c005") << false << false << 0 << 0 << false;
        QTest::newRow("clock") << QByteArray::fromHex("f8") << false << false << 0 << 0 << false;
        QTest::newRow("cut short") << QByteArray::fromHex("9024") << false << false << 0 << 0 << false;
        QTest::newRow("data byte over 127")
            << QByteArray::fromHex("90a464") << false << false << 0 << 0 << false;
    }

    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decoded);
        const auto result = decode(bytes);
        QCOMPARE(result.has_value(), decoded);
        if (!result)
            return;
        QFETCH(bool, control);
        QFETCH(int, channel);
        QFETCH(int, number);
        QFETCH(bool, presses);
        QCOMPARE(result->kind == MidiEvent::Kind::Control, control);
        QCOMPARE(result->channel, channel);
        QCOMPARE(result->number, number);
        QCOMPARE(result->presses(), presses);
    }

    void encodingForLights()
    {
        QCOMPARE(midiEvent(MidiEvent::Kind::Note, 10, 36, 127).encode(),
            (std::array<std::uint8_t, 3>{0x99, 36, 127}));
        QCOMPARE(
            midiEvent(MidiEvent::Kind::Note, 1, 36, 0).encode(), (std::array<std::uint8_t, 3>{0x80, 36, 0}));
        QCOMPARE(
            midiEvent(MidiEvent::Kind::Control, 2, 7, 0).encode(), (std::array<std::uint8_t, 3>{0xB1, 7, 0}));
    }

    // Each malformed entry is left out with a line of its own; the good ones are all kept.
    void malformedEntriesAreLeftOut()
    {
        QStringList problems;
        const MidiMap map = MidiMap::parse(QStringLiteral(R"({
            "note 36": "stop", "note 200": "random", "ch17 cc 1": "stop", "cc 5": 3, "note 7": "page 8",
            "note 8": "page 0", "note 9": "", "note 11": ["stop"], "note 10": "page 2", "ch3 cc 1": "assets/x.wav"})"),
            &problems);
        QCOMPARE(problems.size(), 7);
        for (const QString &line : std::as_const(problems))
            QVERIFY2(line.startsWith(QStringLiteral("midi/map: ignoring \"")), qPrintable(line));
        QVERIFY(problems.join('\n').contains(QStringLiteral("\"cc 5\": 3 is not")));
        QCOMPARE(map.serialize(),
            QStringLiteral(R"({"ch3 cc 1":"assets/x.wav","note 10":"page 2","note 36":"stop"})"));

        QStringList whole;
        QVERIFY(MidiMap::parse(QStringLiteral("[1, 2]"), &whole).entries().isEmpty());
        QCOMPARE(whole, QStringList{"midi/map is not a JSON object; no MIDI bindings are set"});
        QVERIFY(MidiMap::parse(QString(), &whole).entries().isEmpty());
        QCOMPARE(whole.size(), 1);
    }

    // The stored table as the program reads it: one line on standard error per bad entry.
    void storedTableReportsOnStandardError()
    {
        {
            const std::unique_ptr<QSettings> settings = Preferences::open();
            settings->setValue(
                MidiMap::settingsKey, QStringLiteral(R"({"note 36": "stop", "nope": "random"})"));
        }
        std::unique_ptr<MidiControl> control;
        const QByteArray written = standardError([&] { control = std::make_unique<MidiControl>(); });
        QCOMPARE(written.count('\n'), 1);
        QVERIFY2(written.startsWith("Blorptastic: midi/map: ignoring \"nope\""), written.constData());
        QCOMPARE(control->map().actionFor(midiEvent(MidiEvent::Kind::Note, 1, 36, 1)),
            std::optional<QString>("stop"));
    }

    void whichEntryActs_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("channel");
        QTest::addColumn<std::optional<QString>>("action");

        const QString both = QStringLiteral(R"({"note 36": "any", "ch5 note 36": "five"})");
        QTest::newRow("any channel") << both << 1 << std::optional<QString>("any");
        QTest::newRow("its channel first") << both << 5 << std::optional<QString>("five");
        QTest::newRow("its channel first, written second")
            << QStringLiteral(R"({"ch5 note 36": "five", "note 36": "any"})") << 5
            << std::optional<QString>("five");
        QTest::newRow("another channel only")
            << QStringLiteral(R"({"ch5 note 36": "five"})") << 6 << std::optional<QString>();
        QTest::newRow("a control of that number is not the note")
            << QStringLiteral(R"({"cc 36": "stop"})") << 1 << std::optional<QString>();
    }

    void whichEntryActs()
    {
        QFETCH(QString, table);
        QFETCH(int, channel);
        QFETCH(std::optional<QString>, action);
        const MidiMap map = MidiMap::parse(table);
        QCOMPARE(map.actionFor(midiEvent(MidiEvent::Kind::Note, channel, 36, 100)), action);
        QCOMPARE(map.actionFor(midiEvent(MidiEvent::Kind::Note, channel, 36, 0)), std::optional<QString>());
    }

    void conflictsAndRebinding()
    {
        MidiMap map = MidiMap::parse(QStringLiteral(R"({"ch2 note 36": "stop", "note 40": "assets/a.wav"})"));
        // Overlaps: the same note on every channel, or on the same one; not on another channel.
        QVERIFY(map.conflict(*MidiTrigger::parse("note 36"), "random"));
        QVERIFY(map.conflict(*MidiTrigger::parse("ch2 note 36"), "random"));
        QVERIFY(!map.conflict(*MidiTrigger::parse("ch3 note 36"), "random"));
        QVERIFY(!map.conflict(*MidiTrigger::parse("cc 36"), "random"));
        // Its own binding is no conflict.
        QVERIFY(!map.conflict(*MidiTrigger::parse("note 36"), "stop"));

        // A clip learnt again loses its old pad.
        map.bind(*MidiTrigger::parse("note 41"), "assets/a.wav");
        QCOMPARE(map.triggerOf("assets/a.wav"), MidiTrigger::parse("note 41"));
        QCOMPARE(map.actionFor(midiEvent(MidiEvent::Kind::Note, 1, 40, 9)), std::optional<QString>());
        QCOMPARE(map.entries().size(), 2);
    }

    void bindRefusesAHeldTriggerAndSaves()
    {
        {
            const std::unique_ptr<QSettings> settings = Preferences::open();
            settings->setValue(MidiMap::settingsKey, QStringLiteral(R"({"note 36": "stop"})"));
        }
        MidiControl control;
        const auto held = control.bind(*MidiTrigger::parse("note 36"), "assets/b.wav");
        QVERIFY(held);
        QCOMPARE(held->second, QStringLiteral("stop"));
        QCOMPARE(control.map().entries().size(), 1);
        QCOMPARE(control.bind(*MidiTrigger::parse("cc 1"), "assets/b.wav"), std::nullopt);
        const std::unique_ptr<QSettings> settings = Preferences::open();
        QCOMPARE(settings->value(MidiMap::settingsKey).toString(),
            QStringLiteral(R"({"cc 1":"assets/b.wav","note 36":"stop"})"));
    }

    // Learn takes the next press only, without acting on it; presses then act again.
    void learnTakesTheNextPress()
    {
        {
            const std::unique_ptr<QSettings> settings = Preferences::open();
            settings->setValue(MidiMap::settingsKey, QStringLiteral(R"({"note 36": "stop"})"));
        }
        MidiControl control;
        QSignalSpy triggered(&control, &MidiControl::triggered);
        QSignalSpy learned(&control, &MidiControl::learned);
        control.learn("random");
        control.receive(midiEvent(MidiEvent::Kind::Control, 3, 7, 10)); // below 64: no press
        control.receive(midiEvent(MidiEvent::Kind::Note, 1, 36, 100));
        control.receive(midiEvent(MidiEvent::Kind::Note, 1, 36, 100));
        QTRY_COMPARE(triggered.size(), 1);
        QCOMPARE(learned.size(), 1);
        QCOMPARE(learned.first(), (QList<QVariant>{"random", "note 36"}));

        control.learn("random");
        control.cancelLearn();
        control.receive(midiEvent(MidiEvent::Kind::Note, 1, 36, 100));
        QTRY_COMPARE(triggered.size(), 2);
        QCOMPARE(learned.size(), 1);
    }
};

BLORP_TEST_MAIN(TestMidiMap)
#include "tst_midi_map.moc"
