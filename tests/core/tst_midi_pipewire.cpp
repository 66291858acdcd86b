// MIDI on a private PipeWire (tests/harness/with-pipewire, which the test starts itself): our
// node links itself to a controller that appears after it, the controller's notes reach the
// bindings of `midi/map`, learn takes the next press, lights go back to the controller's input,
// and pw-midiplay's output (another program's MIDI) is linked and heard too.

#include "core/midi/midi_backend.h"
#include "core/midi/midi_control.h"
#include "core/preferences.h"
#include "harness/inside_sound_server.h"
#include "midi_controller_double.h"
#include "test_env.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace blorp;

namespace {

const QString squirk = QStringLiteral("assets/03 Squirk.wav");

// A standard MIDI file of one track: a second of rest (for our node to link the player's port),
// then note 40 on channel 1.
QByteArray noteFile()
{
    QByteArray track;
    track += QByteArray::fromHex("8300"); // delta 384 ticks (a second at 120 bpm)
    track += QByteArray::fromHex("902864"); // note-on 40, velocity 100
    track += QByteArray::fromHex("60802800"); // delta 96, note-off
    track += QByteArray::fromHex("00ff2f00"); // end of track
    QByteArray file
        = QByteArray::fromHex("4d546864000000060000000100c0"); // MThd, format 0, 1 track, 192 per quarter
    file += "MTrk";
    const auto size = std::uint32_t(track.size());
    file += char(size >> 24);
    file += char(size >> 16);
    file += char(size >> 8);
    file += char(size);
    return file + track;
}

} // namespace

class TestMidiPipeWire : public QObject
{
    Q_OBJECT

    std::unique_ptr<MidiControl> _midi;
    std::unique_ptr<MidiControllerDouble> _pads;

    // Presses go out one at a time: each waits for the one before to be heard.
    void press(std::uint8_t status, std::uint8_t number, std::uint8_t value)
    {
        _pads->send(status, number, value);
    }

    // What the presses since the last call did, once the marker (note 100: random) is heard.
    QStringList triggeredUntilMarker(QSignalSpy &spy)
    {
        press(0x90, 100, 1);
        if (!QTest::qWaitFor(
                [&] { return !spy.isEmpty() && spy.last().first() == QStringLiteral("random"); }, 10000))
            return {"marker not heard"};
        QStringList actions;
        for (const QList<QVariant> &call : std::as_const(spy))
            actions.append(call.first().toString());
        actions.removeLast();
        spy.clear();
        return actions;
    }

private slots:
    void initTestCase()
    {
        {
            const std::unique_ptr<QSettings> settings = Preferences::open();
            QVERIFY(settings);
            settings->setValue(MidiMap::settingsKey,
                QStringLiteral(
                    R"({"note 36": "%1", "ch2 cc 20": "stop", "note 40": "page 2", "note 100": "random"})")
                    .arg(squirk));
        }
        _midi = std::make_unique<MidiControl>(makeMidiBackend);
        QVERIFY(_midi->backend());
        QTRY_VERIFY_WITH_TIMEOUT(_midi->isAvailable(), 10000);
        QCOMPARE(_midi->map().entries().size(), 4);
        // Nothing else plays MIDI yet: our own output is never linked to our own input.
        QTest::qWait(200);
        QCOMPARE(_midi->backend()->linkedSources(), 0);
    }

    void cleanupTestCase()
    {
        _pads.reset();
        _midi.reset();
    }

    // A controller that appears after the start is linked, and its presses act as mapped.
    void controllerPlaysTheMappedActions()
    {
        _pads = std::make_unique<MidiControllerDouble>("Test Pads");
        QVERIFY(_pads->connected());
        QTRY_COMPARE_WITH_TIMEOUT(_midi->backend()->linkedSources(), 1, 10000);
        QSignalSpy triggered(_midi.get(), &MidiControl::triggered);

        press(0x90, 36, 100); // note-on
        press(0x80, 36, 64); // note-off
        press(0x90, 36, 0); // note-on at velocity 0: a note-off
        press(0x91, 36, 90); // channel 2: "note 36" is for every channel
        press(0xB1, 20, 127); // ch2 cc 20 at 127
        press(0xB1, 20, 63); // below 64
        press(0xB0, 20, 127); // ch1: not bound
        press(0x90, 37, 100); // not bound
        press(0xE0, 0, 64); // pitch bend: no note, no control
        QCOMPARE(triggeredUntilMarker(triggered), (QStringList{squirk, squirk, "stop"}));
    }

    void learnBindsTheNextPress()
    {
        QSignalSpy triggered(_midi.get(), &MidiControl::triggered);
        QSignalSpy learned(_midi.get(), &MidiControl::learned);
        _midi->learn(QStringLiteral("replay"));
        press(0x80, 50, 0); // a release is not a press
        press(0x90, 50, 90);
        QTRY_COMPARE_WITH_TIMEOUT(learned.size(), 1, 10000);
        QCOMPARE(learned.first().at(0).toString(), QStringLiteral("replay"));
        QCOMPARE(learned.first().at(1).toString(), QStringLiteral("note 50"));
        QVERIFY(!_midi->learning());

        QCOMPARE(_midi->bind(*MidiTrigger::parse("note 50"), "replay"), std::nullopt);
        press(0x90, 50, 90);
        QCOMPARE(triggeredUntilMarker(triggered), QStringList{"replay"});
        const std::unique_ptr<QSettings> settings = Preferences::open();
        QVERIFY(settings->value(MidiMap::settingsKey).toString().contains(R"("note 50":"replay")"));
    }

    void lightsGoBackToTheController()
    {
        QTRY_COMPARE_WITH_TIMEOUT(_midi->backend()->linkedLights(), 1, 10000);
        // Note 36 came last on channel 2 (its binding is for every channel): the light goes there.
        _midi->setPlaying(squirk);
        QTRY_COMPARE_WITH_TIMEOUT(_pads->received(), QList<QByteArray>{QByteArray::fromHex("91247f")}, 10000);
        _midi->setPlaying(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(_pads->received(),
            (QList<QByteArray>{QByteArray::fromHex("91247f"), QByteArray::fromHex("812400")}), 10000);
        // A clip with no pad sends nothing: the next light to arrive is the bound clip's.
        _midi->setPlaying(QStringLiteral("assets/unbound.wav"));
        _midi->setPlaying(squirk);
        QTRY_COMPARE_WITH_TIMEOUT(_pads->received().size(), 3, 10000);
        QCOMPARE(_pads->received().at(2), QByteArray::fromHex("91247f"));
    }

    // Another program's MIDI output, here pw-midiplay's (left unlinked by --target 0).
    void programOutputIsLinked()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("note.mid"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(noteFile());
        out.close();
        QSignalSpy triggered(_midi.get(), &MidiControl::triggered);
        QProcess player;
        player.start(QStringLiteral("pw-midiplay"), {QStringLiteral("--target"), QStringLiteral("0"), file});
        QVERIFY(player.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!triggered.isEmpty(), 10000);
        QCOMPARE(triggered.first().first().toString(), QStringLiteral("page 2"));
        QVERIFY(player.waitForFinished(10000));
        QTRY_COMPARE_WITH_TIMEOUT(_midi->backend()->linkedSources(), 1, 10000); // its port went with it
    }
};

int main(int argc, char **argv)
{
    runInsideSoundServer(BLORP_WITH_PIPEWIRE, argc, argv);
    qputenv("BLORP_AUDIO_OUTPUT", "pipewire"); // MIDI is kept off with the engine's silent output
    TestEnv::prepare();
    QCoreApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    return TestEnv::run<TestMidiPipeWire>(argc, argv);
}

#include "tst_midi_pipewire.moc"
