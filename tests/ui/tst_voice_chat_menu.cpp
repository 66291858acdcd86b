// The speaker menu's "Voice chat" section and the footer's microphone, over a call microphone
// whose sound-server side stands still (the real one on real servers: tests/core/
// tst_call_microphone).

#include "test_env.h"

#include "core/audio/audio_outputs.h"
#include "core/audio/call_microphone.h"
#include "core/audio/mix/call_feed.h"
#include "ui/board/call_microphone_indicator.h"
#include "ui/board/speaker_control.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>

#include <thread>

using namespace blorp;

namespace {

class SilentEngine final : public AudioEngine
{
public:
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<Source> load(QString, QByteArray) override { co_return Source(1); }
    QCoro::Task<Voice> play(Source) override { co_return Voice(1); }
    void stop(Voice) override { }
    std::chrono::microseconds length(Source) const override { return {}; }
    std::chrono::microseconds position(Voice) override { return {}; }
    bool isValid(Voice) override { return false; }
    QStringList outputs() override { return {QStringLiteral("Speakers")}; }
    void chooseOutput(const QString &) override { }
    void setVolume(float) override { }
    OutputStatus outputStatus() const override
    {
        return {QString(), QStringLiteral("Speakers"), false, 1.0f};
    }
    void setOutputListener(OutputListener) override { }
};

// What the menu asked of the sound server's side.
struct ServerSide
{
    bool enabled = false;
    bool serverAnswers = true; // false: enabled, but nothing made on the server yet
    bool include = true;
    QString input;
    QStringList inputs{QStringLiteral("Built-in microphone"), QStringLiteral("USB headset")};
    CallMicrophoneBackend::Listener listener;
};

class StillBackend final : public CallMicrophoneBackend
{
public:
    explicit StillBackend(ServerSide &side)
        : _side(side)
    { }
    void enable() override { _side.enabled = true; }
    void disable() override { _side.enabled = false; }
    void setIncludeMicrophone(bool include) override { _side.include = include; }
    void setInput(const QString &name) override { _side.input = name; }
    QStringList inputs() override { return _side.inputs; }
    bool isCreated() override { return _side.enabled && _side.serverAnswers; }
    void setListener(Listener listener) override { _side.listener = std::move(listener); }

private:
    ServerSide &_side;
};

class GainFeed final : public CallFeed
{
public:
    void render(float *, std::size_t) noexcept override { }
    void setGain(float value) override { gain = value; }
    float gain = -1;
};

QAction *action(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

QStringList texts(QMenu *menu)
{
    QStringList list;
    for (QAction *action : menu->actions())
        if (!action->text().isEmpty() && action->objectName() != QStringLiteral("outputReadout"))
            list << action->text();
    return list;
}

} // namespace

class TestVoiceChatMenu : public QObject
{
    Q_OBJECT

    SilentEngine engine;
    AudioOutputs outputs{engine};
    ServerSide side;
    GainFeed feed;
    std::unique_ptr<CallMicrophone> call;
    std::unique_ptr<SpeakerControl> control;

    QMenu *menu() { return control->menu(); }

private slots:
    void init()
    {
        QSettings().clear();
        side = ServerSide();
        call = std::make_unique<CallMicrophone>(std::make_unique<StillBackend>(side), &feed);
        control = std::make_unique<SpeakerControl>(outputs);
        control->setCallMicrophone(call.get());
    }

    void cleanup()
    {
        control.reset();
        call.reset();
    }

    void theSectionSitsBelowTheOutputsWithItsDefaults()
    {
        QCOMPARE(texts(menu()),
            (QStringList{QStringLiteral("System default"), QStringLiteral("Speakers"),
                QStringLiteral("Even loudness"), QStringLiteral("Voice chat"),
                QStringLiteral("Microphone for calls"), QStringLiteral("Include my microphone"),
                QStringLiteral("My microphone")}));
        QVERIFY(!action(menu(), QStringLiteral("Microphone for calls"))->isChecked());
        QVERIFY(action(menu(), QStringLiteral("Include my microphone"))->isChecked());
        // The master volume and the call volume, each its own.
        QCOMPARE(menu()->findChild<QSlider *>(QStringLiteral("volumeSlider"))->value(), 100);
        QCOMPARE(menu()->findChild<QSlider *>(QStringLiteral("callVolumeSlider"))->value(), 50);
        QCOMPARE(feed.gain, 0.5f);
    }

    void withoutACallMicrophoneTheMenuIsAsBefore()
    {
        SpeakerControl plain(outputs);
        QVERIFY(!action(plain.menu(), QStringLiteral("Microphone for calls")));
        QVERIFY(!plain.menu()->findChild<QSlider *>(QStringLiteral("callVolumeSlider")));
    }

    void turningItOnAndOffIsKept()
    {
        QSignalSpy changed(call.get(), &CallMicrophone::changed);
        action(menu(), QStringLiteral("Microphone for calls"))->trigger();
        QVERIFY(side.enabled);
        QVERIFY(call->isOn());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(QSettings().value(QStringLiteral("call/microphone")).toBool(), true);
        QVERIFY(action(menu(), QStringLiteral("Microphone for calls"))->isChecked());

        action(menu(), QStringLiteral("Microphone for calls"))->trigger();
        QVERIFY(!side.enabled);
        QCOMPARE(QSettings().value(QStringLiteral("call/microphone")).toBool(), false);
    }

    void includeMyMicrophoneIsKept()
    {
        call->setOn(true); // offered only then
        action(menu(), QStringLiteral("Include my microphone"))->trigger();
        QVERIFY(!side.include);
        QCOMPARE(QSettings().value(QStringLiteral("call/includeMicrophone")).toBool(), false);
        QVERIFY(!action(menu(), QStringLiteral("Include my microphone"))->isChecked());
    }

    void theInputsAreListedLiveWithTheChoiceChecked_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("checked");
        const QStringList both{QStringLiteral("Default input"), QStringLiteral("Built-in microphone"),
            QStringLiteral("USB headset")};
        QTest::newRow("default") << QString() << both << QStringLiteral("Default input");
        QTest::newRow("chosen") << QStringLiteral("USB headset") << both << QStringLiteral("USB headset");
        QTest::newRow("chosen one unplugged")
            << QStringLiteral("Webcam") << both + QStringList{QStringLiteral("Webcam (disconnected)")}
            << QStringLiteral("Webcam (disconnected)");
    }

    void theInputsAreListedLiveWithTheChoiceChecked()
    {
        QFETCH(QString, chosen);
        QFETCH(QStringList, listed);
        QFETCH(QString, checked);
        call->setInput(chosen);
        QMenu *inputs = menu()->findChild<QMenu *>(QStringLiteral("callInputMenu"));
        QVERIFY(inputs);
        QCOMPARE(texts(inputs), listed);
        QStringList checkedOnes;
        for (QAction *a : inputs->actions())
            if (a->isChecked())
                checkedOnes << a->text();
        QCOMPARE(checkedOnes, QStringList{checked});
    }

    void choosingAnInputIsKept()
    {
        QMenu *inputs = menu()->findChild<QMenu *>(QStringLiteral("callInputMenu"));
        action(inputs, QStringLiteral("USB headset"))->trigger();
        QCOMPARE(side.input, QStringLiteral("USB headset"));
        QCOMPARE(QSettings().value(QStringLiteral("call/input")).toString(), QStringLiteral("USB headset"));
        inputs = menu()->findChild<QMenu *>(QStringLiteral("callInputMenu"));
        action(inputs, QStringLiteral("Default input"))->trigger();
        QCOMPARE(side.input, QString());
    }

    void theCallVolumeIsItsOwnAndKept()
    {
        menu()->findChild<QSlider *>(QStringLiteral("callVolumeSlider"))->setValue(20);
        QCOMPARE(feed.gain, 0.2f);
        QTRY_COMPARE(QSettings().value(QStringLiteral("call/volume")).toDouble(), 0.2); // once it rests
        QCOMPARE(outputs.volume(), 1.0); // the speakers keep theirs
    }

    void savedChoicesComeBack_data()
    {
        QTest::addColumn<QVariant>("volume");
        QTest::addColumn<float>("gain");
        QTest::newRow("a volume") << QVariant(0.3) << 0.3f;
        QTest::newRow("too loud") << QVariant(4.0) << 1.0f;
        QTest::newRow("not a number") << QVariant(QStringLiteral("nan")) << 0.5f;
        QTest::newRow("garbage") << QVariant(QStringLiteral("loud")) << 0.5f;
    }

    void savedChoicesComeBack()
    {
        QFETCH(QVariant, volume);
        QFETCH(float, gain);
        {
            QSettings settings;
            settings.setValue(QStringLiteral("call/microphone"), true);
            settings.setValue(QStringLiteral("call/includeMicrophone"), false);
            settings.setValue(QStringLiteral("call/input"), QStringLiteral("USB headset"));
            settings.setValue(QStringLiteral("call/volume"), volume);
        }
        call->restorePreferences();
        QVERIFY(side.enabled);
        QVERIFY(!side.include);
        QCOMPARE(side.input, QStringLiteral("USB headset"));
        QCOMPARE(feed.gain, gain);
    }

    void oneRunDoesNotChangeTheSavedChoice()
    {
        call->setOn(true, false);
        QVERIFY(side.enabled);
        QVERIFY(!QSettings().contains(QStringLiteral("call/microphone")));
    }

    void theFooterShowsItWhileOn()
    {
        QWidget window;
        auto &indicator = *new CallMicrophoneIndicator(*call, &window);
        window.show();
        QVERIFY(!indicator.isVisible());
        call->setOn(true);
        QVERIFY(indicator.isVisible());
        QVERIFY(indicator.toolTip().contains(QStringLiteral("Blorptastic Microphone")));
        // Painted in green.
        const QImage image = indicator.grab().toImage();
        bool green = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                green = green || image.pixelColor(x, y) == QColor::fromRgba(0xFF4CAF50);
        QVERIFY(green);
        call->setOn(false);
        QVERIFY(!indicator.isVisible());
    }

    // No server has made the microphone yet: the footer's microphone says it waits, in grey,
    // not in the green of one that works.
    void theFooterShowsThatItWaits()
    {
        side.serverAnswers = false;
        QWidget window;
        auto &indicator = *new CallMicrophoneIndicator(*call, &window);
        window.show();
        call->setOn(true);
        QVERIFY(indicator.isVisible());
        QVERIFY(indicator.toolTip().contains(QStringLiteral("waiting")));
        const QImage image = indicator.grab().toImage();
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 100)
                    continue;
                ++painted;
                QVERIFY2(qAbs(pixel.red() - pixel.green()) < 12, qPrintable(pixel.name())); // grey, not green
            }
        QVERIFY(painted > 10);
    }

    // The section's heading lines up with its items, in bold, and cannot be chosen; each slider
    // shows its value; the microphone's own options wait until the microphone is on.
    void theSectionReadsAsItWorks()
    {
        QMenu *shown = menu();
        shown->popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QAction *heading = action(shown, QStringLiteral("Voice chat"));
        QVERIFY(heading && !heading->isEnabled() && heading->font().bold());
        const QImage image = shown->grab().toImage();
        const auto textLeft = [&image, shown](QAction *item) {
            // Clear of the menu's frame at its edge.
            const QRect area = shown->actionGeometry(item).adjusted(4, 0, 0, 0);
            for (int x = area.left(); x <= area.right(); ++x)
                for (int y = area.top(); y <= area.bottom(); ++y)
                    if (image.pixelColor(x, y).lightness() > 100)
                        return x;
            return -1;
        };
        const int headingLeft = textLeft(heading);
        const int itemLeft = textLeft(action(shown, QStringLiteral("My microphone")));
        QVERIFY2(headingLeft > 0 && qAbs(headingLeft - itemLeft) <= 3,
            qPrintable(QStringLiteral("heading at %1, items at %2").arg(headingLeft).arg(itemLeft)));

        QCOMPARE(
            shown->findChild<QLabel *>(QStringLiteral("volumeSliderValue"))->text(), QStringLiteral("100 %"));
        auto *callVolume = shown->findChild<QSlider *>(QStringLiteral("callVolumeSlider"));
        auto *callVolumeValue = shown->findChild<QLabel *>(QStringLiteral("callVolumeSliderValue"));
        QCOMPARE(callVolumeValue->text(), QStringLiteral("50 %"));

        // Off: its options are greyed out; on, in the same menu, they are offered.
        QAction *include = action(shown, QStringLiteral("Include my microphone"));
        QAction *inputs = action(shown, QStringLiteral("My microphone"));
        QVERIFY(!include->isEnabled() && !inputs->isEnabled() && !callVolume->isEnabled());
        action(shown, QStringLiteral("Microphone for calls"))->trigger();
        QVERIFY(include->isEnabled() && inputs->isEnabled() && callVolume->isEnabled());
        callVolume->setValue(20);
        QCOMPARE(callVolumeValue->text(), QStringLiteral("20 %"));
        shown->close();
    }

    // Ticking a check box, by mouse or by key, leaves the menu open with the box ticked.
    void tickingLeavesTheMenuOpen_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("mouse") << false;
        QTest::newRow("Enter") << true;
    }
    void tickingLeavesTheMenuOpen()
    {
        QFETCH(bool, byKey);
        QMenu *shown = menu();
        shown->popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QAction *on = action(shown, QStringLiteral("Microphone for calls"));
        if (byKey) {
            shown->setActiveAction(on);
            QTest::keyClick(shown, Qt::Key_Return);
        } else {
            QTest::mouseClick(shown, Qt::LeftButton, {}, shown->actionGeometry(on).center());
        }
        QVERIFY(call->isOn());
        QVERIFY(on->isChecked());
        QVERIFY(shown->isVisible());
        QAction *include = action(shown, QStringLiteral("Include my microphone"));
        QTest::mouseClick(shown, Qt::LeftButton, {}, shown->actionGeometry(include).center());
        QVERIFY(!side.include);
        QVERIFY(shown->isVisible());
        shown->close();
    }

    // The slider with the keyboard focus wears the gold ring.
    void theFocusedSliderShowsIt()
    {
        QMenu *shown = menu();
        shown->popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        auto *slider = shown->findChild<QSlider *>(QStringLiteral("volumeSlider"));
        const auto gold = [slider] {
            const QImage image = slider->grab().toImage();
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    count += qAbs(c.red() - 0xFF) < 40 && qAbs(c.green() - 0xD9) < 40
                        && qAbs(c.blue() - 0x66) < 40;
                }
            return count;
        };
        QCOMPARE(gold(), 0);
        slider->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(slider->hasFocus());
        QVERIFY2(gold() >= slider->width(), qPrintable(QString::number(gold())));
        shown->close();
    }

    void microphoneNoticesReachTheBoard_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("notice");
        QTest::newRow("unplugged") << int(CallMicrophoneBackend::Event::MicrophoneLost)
                                   << QStringLiteral(
                                          "Microphone disconnected: the call hears the clips alone");
        QTest::newRow("back") << int(CallMicrophoneBackend::Event::MicrophoneBack)
                              << QStringLiteral("Microphone back in the call");
    }

    void microphoneNoticesReachTheBoard()
    {
        QFETCH(int, event);
        QFETCH(QString, notice);
        QSignalSpy notices(call.get(), &CallMicrophone::notice);
        // Reported from the sound server's thread; heard on this one.
        std::thread([this, event] { side.listener(CallMicrophoneBackend::Event(event)); }).join();
        QVERIFY(notices.wait(2000));
        QCOMPARE(notices.at(0).at(0).toString(), notice);
    }
};

BLORP_GUI_TEST_MAIN(TestVoiceChatMenu)
#include "tst_voice_chat_menu.moc"
