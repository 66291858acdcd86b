// The footer's speaker control over an engine that stands for a sound server with a few
// outputs (the real engine on a real server is tested in tests/core/tst_audio_pulse).

#include "test_env.h"

#include "core/audio/audio_outputs.h"
#include "ui/board/speaker_control.h"

#include "core/preferences.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>

#include <sys/inotify.h>
#include <unistd.h>

using namespace blorp;

namespace {

class OutputsEngine final : public AudioEngine
{
public:
    QStringList available{QStringLiteral("Speakers"), QStringLiteral("Headset")};
    OutputStatus status{QString(), QStringLiteral("Speakers"), false, 1.0f};
    OutputListener listener;

    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<Source> load(QString, QByteArray) override { co_return Source(1); }
    QCoro::Task<Voice> play(Source) override { co_return Voice(1); }
    void stop(Voice) override { }
    std::chrono::microseconds length(Source) const override { return {}; }
    std::chrono::microseconds position(Voice) override { return {}; }
    bool isValid(Voice) override { return false; }
    QStringList outputs() override { return available; }
    void chooseOutput(const QString &name) override
    {
        status.chosen = name;
        if (available.contains(name))
            status.current = name;
    }
    void setVolume(float volume) override { status.volume = volume; }
    void setEvenLoudness(bool on) override { even = on; }
    bool even = false;
    OutputStatus outputStatus() const override { return status; }
    OutputHealth outputHealth() const override { return health; }
    void setOutputListener(OutputListener l) override { listener = std::move(l); }

    OutputHealth health{QStringLiteral("PipeWire"), 2.125, 0};
};

QStringList texts(QMenu *menu)
{
    QStringList list;
    // The choices; the first line, the readout, is looked at on its own.
    for (QAction *action : menu->actions())
        if (!action->isSeparator() && !action->text().isEmpty()
            && action->objectName() != QStringLiteral("outputReadout"))
            list << action->text();
    return list;
}

QAction *action(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Alpha of the icon at a point near its top-left corner, where only the cross is drawn.
int crossAlpha(SpeakerControl &control)
{
    QImage image(control.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    control.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // the icon alone
    return qAlpha(image.pixel(4, 4));
}

// Counts the times a file is written anew (QSettings writes a copy and puts it in place),
// from the kernel's notifications on its folder.
class FileWrites
{
public:
    explicit FileWrites(const QString &path)
        : _name(QFileInfo(path).fileName().toUtf8())
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(
            _fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_MOVED_TO | IN_CREATE);
    }
    ~FileWrites() { ::close(_fd); }
    FileWrites(const FileWrites &) = delete;
    FileWrites &operator=(const FileWrites &) = delete;

    int count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, sizeof buffer);
            if (n <= 0)
                return _count;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && QByteArray(event->name) == _name)
                    ++_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    QByteArray _name;
    int _fd = -1;
    int _count = 0;
};

} // namespace

class TestSpeakerControl : public QObject
{
    Q_OBJECT

private slots:
    void menuListsTheOutputsWithTheChoiceChecked_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("checkedEnabled");
        const QStringList both{
            QStringLiteral("System default"), QStringLiteral("Speakers"), QStringLiteral("Headset")};
        const QStringList after{QStringLiteral("Even loudness")};
        QTest::newRow("system default")
            << QString() << both + after << QStringLiteral("System default") << true;
        QTest::newRow("headset") << QStringLiteral("Headset") << both + after << QStringLiteral("Headset")
                                 << true;
        QTest::newRow("chosen output unplugged")
            << QStringLiteral("USB dock")
            << both + QStringList{QStringLiteral("USB dock (disconnected)")} + after
            << QStringLiteral("USB dock (disconnected)") << false;
    }

    void menuListsTheOutputsWithTheChoiceChecked()
    {
        QFETCH(QString, chosen);
        QFETCH(QStringList, listed);
        QFETCH(QString, checked);
        QFETCH(bool, checkedEnabled);
        OutputsEngine engine;
        engine.status.chosen = chosen;
        AudioOutputs outputs(engine);
        SpeakerControl control(outputs);
        QMenu *menu = control.menu();
        QCOMPARE(texts(menu), listed);
        QStringList checkedOnes;
        for (QAction *a : menu->actions())
            if (a->isChecked())
                checkedOnes << a->text();
        QCOMPARE(checkedOnes, QStringList{checked});
        QCOMPARE(action(menu, checked)->isEnabled(), checkedEnabled);
        QVERIFY(menu->findChild<QSlider *>(QStringLiteral("volumeSlider")));
    }

    // The menu's first line names the server, the output, its delay and its dropouts, follows
    // them while the menu is open, and cannot be chosen.
    void firstLineIsALiveReadout_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<quint64>("dropouts");
        QTest::addColumn<QString>("line");
        QTest::newRow("PipeWire") << QStringLiteral("PipeWire") << false << quint64(0)
                                  << QStringLiteral("PipeWire · Speakers · 2.1 ms · no dropouts");
        QTest::newRow("one dropout") << QStringLiteral("PulseAudio") << false << quint64(1)
                                     << QStringLiteral("PulseAudio · Speakers · 2.1 ms · 1 dropout");
        QTest::newRow("more") << QStringLiteral("PulseAudio") << false << quint64(12)
                              << QStringLiteral("PulseAudio · Speakers · 2.1 ms · 12 dropouts");
        QTest::newRow("silent") << QString() << true << quint64(0)
                                << QStringLiteral("No audio output: playing silently");
    }
    void firstLineIsALiveReadout()
    {
        QFETCH(QString, server);
        QFETCH(bool, silent);
        QFETCH(quint64, dropouts);
        QFETCH(QString, line);
        OutputsEngine engine;
        engine.health = {server, 2.125, dropouts};
        if (silent)
            engine.status = {QString(), QString(), true, 1.0f};
        AudioOutputs outputs(engine);
        SpeakerControl control(outputs);
        QMenu *menu = control.menu();
        QAction *first = menu->actions().value(0);
        QVERIFY(first);
        QCOMPARE(first->objectName(), QStringLiteral("outputReadout"));
        QCOMPARE(first->text(), line);
        QVERIFY(!first->isEnabled());
        if (silent)
            return;
        menu->popup(QPoint(100, 100));
        engine.health.delayMs = 11.25;
        engine.health.dropouts = dropouts + 2;
        QTRY_VERIFY2(first->text().contains(QStringLiteral("11.3 ms")), qPrintable(first->text()));
        QVERIFY2(first->text().endsWith(QStringLiteral("%1 dropouts").arg(dropouts + 2)),
            qPrintable(first->text()));
        menu->close();
    }

    void outputsAreListedAsTheyAreWhenOpened()
    {
        OutputsEngine engine;
        AudioOutputs outputs(engine);
        SpeakerControl control(outputs);
        QCOMPARE(texts(control.menu()).size(), 4); // with "Even loudness"
        engine.available << QStringLiteral("Virtual mic");
        QVERIFY(texts(control.menu()).contains(QStringLiteral("Virtual mic")));
    }

    void choosingAnOutputMovesTheSoundAndIsKept()
    {
        OutputsEngine engine;
        AudioOutputs outputs(engine);
        SpeakerControl control(outputs);
        action(control.menu(), QStringLiteral("Headset"))->trigger();
        QCOMPARE(engine.status.chosen, QStringLiteral("Headset"));
        QCOMPARE(QSettings().value(QStringLiteral("audio/output")).toString(), QStringLiteral("Headset"));
        QVERIFY(action(control.menu(), QStringLiteral("Headset"))->isChecked());

        action(control.menu(), QStringLiteral("System default"))->trigger();
        QCOMPARE(engine.status.chosen, QString());
        QCOMPARE(QSettings().value(QStringLiteral("audio/output")).toString(), QString());
    }

    void theSliderSetsTheMasterVolume()
    {
        OutputsEngine engine;
        engine.status.volume = 0.8f;
        AudioOutputs outputs(engine);
        SpeakerControl control(outputs);
        auto *slider = control.menu()->findChild<QSlider *>(QStringLiteral("volumeSlider"));
        QCOMPARE(slider->value(), 80);
        slider->setValue(50);
        QCOMPARE(engine.status.volume, 0.5f);
        // Kept once the slider rests.
        QTRY_COMPARE(QSettings().value(QStringLiteral("audio/volume")).toDouble(), 0.5);
        QVERIFY2(control.toolTip().contains(QStringLiteral("50%")), qPrintable(control.toolTip()));
    }

    // "Even loudness" is off unless "true" is kept; the switch reaches the engine and is kept.
    void evenLoudnessIsASwitchThatIsKept_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("nothing kept") << QVariant() << false;
        QTest::newRow("true") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("false") << QVariant(QStringLiteral("false")) << false;
        QTest::newRow("anything else") << QVariant(QStringLiteral("loud")) << false;
    }
    void evenLoudnessIsASwitchThatIsKept()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, on);
        const QString key = QStringLiteral("audio/even_loudness");
        if (stored.isValid())
            QSettings().setValue(key, stored);
        else
            QSettings().remove(key);
        OutputsEngine engine;
        engine.even = !on;
        AudioOutputs outputs(engine);
        outputs.restorePreferences();
        QCOMPARE(engine.even, on);
        SpeakerControl control(outputs);
        QAction *even = action(control.menu(), QStringLiteral("Even loudness"));
        QVERIFY(even && even->isCheckable());
        QCOMPARE(even->isChecked(), on);

        even->trigger();
        QCOMPARE(engine.even, !on);
        QCOMPARE(QSettings().value(key).toString(), on ? QStringLiteral("false") : QStringLiteral("true"));
        QCOMPARE(action(control.menu(), QStringLiteral("Even loudness"))->isChecked(), !on);
    }

    // Every step of the slider is heard at once, but the preferences file (the waveform cache
    // makes it big) is written when the user is done: on letting go, or once the slider rests,
    // and never more than twice a second.
    void theSliderWritesWhenTheUserIsDone_data()
    {
        QTest::addColumn<bool>("dragged"); // else never held, so never let go
        QTest::newRow("dragged and let go") << true;
        QTest::newRow("moved without being held (keys, wheel)") << false;
    }

    void theSliderWritesWhenTheUserIsDone()
    {
        QFETCH(bool, dragged);
        OutputsEngine engine;
        AudioOutputs outputs(engine);
        SpeakerControl control(outputs);
        auto *slider = control.menu()->findChild<QSlider *>(QStringLiteral("volumeSlider"));
        Preferences::flushPending();
        FileWrites writes(Preferences::filePath());

        QElapsedTimer moving;
        moving.start();
        if (dragged)
            slider->setSliderDown(true);
        const int offset = dragged ? 0 : 5; // another value than the row before left
        for (int step = 0; step < 100; ++step) {
            slider->setValue(offset + (step % 2 ? 20 + step / 2 : 70 - step / 2));
            QCOMPARE(engine.status.volume, float(slider->value() / 100.0));
            QTest::qWait(5);
        }
        const int last = slider->value();
        if (dragged)
            slider->setSliderDown(false);
        QTRY_COMPARE(QSettings().value(QStringLiteral("audio/volume")).toDouble(), last / 100.0);
        QTest::qWait(600); // nothing more comes
        const double seconds = double(moving.elapsed()) / 1000;
        qInfo("%d writes of the preferences file in %.2f s for 100 steps", writes.count(), seconds);
        QVERIFY(writes.count() >= 1);
        QVERIFY2(writes.count() <= 1 + int(seconds / 0.5), QByteArray::number(writes.count()));
    }

    void silenceIsShownCrossedOutWithTheReason()
    {
        OutputsEngine engine;
        AudioOutputs outputs(engine);
        SpeakerControl control(outputs);
        QVERIFY(!control.showsSilent());
        QCOMPARE(crossAlpha(control), 0);
        QVERIFY(control.toolTip().contains(QStringLiteral("Speakers")));

        // The engine reports from its own thread that the output went and nothing replaced it.
        engine.status = {QString(), QString(), true, 1.0f};
        QSignalSpy notices(&outputs, &AudioOutputs::notice);
        engine.listener({QStringLiteral("Speakers"), QString()});
        QVERIFY(notices.wait(2000));
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("No audio output: playing silently"));
        QVERIFY(control.showsSilent());
        QVERIFY(crossAlpha(control) > 128);
        QCOMPARE(control.toolTip(), QStringLiteral("No audio output: playing silently"));
    }

    void noticesSayWhatHappened_data()
    {
        QTest::addColumn<QString>("lost");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("notice");
        QTest::newRow("fell back") << QStringLiteral("Headset") << QStringLiteral("Speakers")
                                   << QStringLiteral("Headset disconnected: playing on Speakers");
        QTest::newRow("nothing left")
            << QStringLiteral("Headset") << QString() << QStringLiteral("No audio output: playing silently");
        QTest::newRow("back") << QString() << QStringLiteral("Headset")
                              << QStringLiteral("Playing on Headset");
    }

    void noticesSayWhatHappened()
    {
        QFETCH(QString, lost);
        QFETCH(QString, current);
        QFETCH(QString, notice);
        QCOMPARE(AudioOutputs::describe({lost, current}), notice);
    }

    void aClickOpensTheMenu()
    {
        OutputsEngine engine;
        AudioOutputs outputs(engine);
        QWidget window;
        auto *control = new SpeakerControl(outputs, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(10, 10));
        auto *menu = control->findChild<QMenu *>(QStringLiteral("speakerMenu"));
        QVERIFY(menu);
        QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000));
        menu->close();
    }
};

BLORP_GUI_TEST_MAIN(TestSpeakerControl)

#include "tst_speaker_control.moc"
