#include "media/media_fixtures.h"
#include "media/media_manager.h"
#include "test_env.h"
#include "ui/devmode/dev_mode_screen.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>

#include <QCoro/QCoroTask>

using namespace blorp;
using namespace MediaFixtures;

namespace {

QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->text().isEmpty() && label->isVisibleTo(root))
            texts << label->text();
    }
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (!button->text().isEmpty() && button->isVisibleTo(root))
            texts << button->text();
    }
    return texts;
}

// The action button that shows `title`.
QPushButton *actionButton(QWidget *root, const QString &title)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        for (QLabel *label : button->findChildren<QLabel *>()) {
            if (label->text() == title)
                return button;
        }
    }
    return nullptr;
}

QPushButton *exitButton(QWidget *root)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Exit Dev Mode"))
            return button;
    }
    return nullptr;
}

bool near(QRgb a, QRgb b, int tolerance = 12)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

class TestDevModeScreen : public QObject
{
    Q_OBJECT

    int closes = 0;
    std::shared_ptr<FakePrompts> prompts;
    std::unique_ptr<DevModeScreen> screen;

private slots:
    void init()
    {
        closes = 0;
        prompts = std::make_shared<FakePrompts>();
        screen = std::make_unique<DevModeScreen>([this] { ++closes; }, nullptr, prompts);
        screen->resize(800, 700);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    }
    void cleanup()
    {
        screen.reset();
        prompts.reset();
    }

    void showsEveryTextTopToBottom()
    {
        const QStringList expected{"Dev Mode - Media Management", "Media Management", "Save Collection",
            "Export to ZIP", "Load Collection", "Import audio files from ZIP", "Delete All Media",
            "Remove all current media files", "Exit Dev Mode", "Supported: WAV, AIFF, MP3, MP4, M4A"};
        const QStringList texts = visibleTexts(screen.get());
        int lastY = -1;
        for (const QString &text : expected) {
            QVERIFY2(texts.count(text) == 1, qPrintable(text));
            QWidget *widget = nullptr;
            for (QWidget *candidate : screen->findChildren<QWidget *>()) {
                auto *label = qobject_cast<QLabel *>(candidate);
                auto *button = qobject_cast<QAbstractButton *>(candidate);
                if ((label && label->text() == text) || (button && button->text() == text))
                    widget = candidate;
            }
            const int y = widget->mapTo(screen.get(), QPoint(0, 0)).y();
            QVERIFY2(y >= lastY, qPrintable(text));
            lastY = y;
        }
    }

    void actionButtonsAreFilledWithTheirColours_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<uint>("colour");
        QTest::newRow("save") << "Save Collection" << 0xFF4CAF50u;
        QTest::newRow("load") << "Load Collection" << 0xFF2196F3u;
        QTest::newRow("delete") << "Delete All Media" << 0xFFF44336u;
    }
    void actionButtonsAreFilledWithTheirColours()
    {
        QFETCH(QString, title);
        QFETCH(uint, colour);
        QPushButton *button = actionButton(screen.get(), title);
        QVERIFY(button);
        const QImage image = screen->grab().toImage();
        // A point inside the button, right of its texts.
        const QPoint inside = button->mapTo(screen.get(), QPoint(button->width() - 12, button->height() / 2));
        const QRgb pixel = image.pixel(inside * image.devicePixelRatio());
        QVERIFY2(near(pixel, colour), qPrintable(QColor(pixel).name()));
        // The column is centred and as wide as its buttons.
        const QRect rect(button->mapTo(screen.get(), QPoint(0, 0)), button->size());
        QVERIFY(qAbs(rect.center().x() - screen->width() / 2) <= 2);
        QCOMPARE(exitButton(screen.get())->width(), button->width());
    }

    void topBarUsesTheSeedColour()
    {
        const QImage image = screen->grab().toImage();
        QVERIFY2(near(image.pixel(QPoint(screen->width() - 5, 10) * image.devicePixelRatio()), 0xFF5B7FA6),
            qPrintable(QColor(image.pixel(screen->width() - 5, 10)).name()));
    }

    void buttonsCallTheOperations()
    {
        actionButton(screen.get(), "Save Collection")->click();
        QTRY_COMPARE(prompts->titles(), QStringList{"No Media"});

        actionButton(screen.get(), "Load Collection")->click();
        QTRY_COMPARE(prompts->picks, 1);
        QTRY_VERIFY(!MediaManager::isBusy());

        actionButton(screen.get(), "Delete All Media")->click();
        QTRY_COMPARE(prompts->questions.size(), 1);
        QCOMPARE(prompts->questions[0].title, QStringLiteral("Delete All Media"));
        QTRY_VERIFY(!MediaManager::isBusy());
        QCOMPARE(prompts->titles(), QStringList{"No Media"}); // "Cancel": nothing more
        QCOMPARE(closes, 0);
    }

    void aPressWhileAnOperationRunsIsIgnored()
    {
        prompts->holdAnswers = true;
        actionButton(screen.get(), "Delete All Media")->click();
        QTRY_COMPARE(prompts->questions.size(), 1);
        // The buttons stay enabled, but a second operation does not start beside the first.
        for (const char *title : {"Save Collection", "Load Collection", "Delete All Media"})
            QVERIFY(actionButton(screen.get(), title)->isEnabled());
        QVERIFY(exitButton(screen.get())->isEnabled());
        actionButton(screen.get(), "Save Collection")->click();
        actionButton(screen.get(), "Load Collection")->click();
        QCoreApplication::processEvents();
        QCOMPARE(prompts->titles(), QStringList{});
        QCOMPARE(prompts->picks, 0);

        prompts->release(); // "Cancel"
        QTRY_VERIFY(!MediaManager::isBusy());
        QCOMPARE(prompts->titles(), QStringList{});
        prompts->holdAnswers = false;
        actionButton(screen.get(), "Save Collection")->click();
        QTRY_COMPARE(prompts->titles(), QStringList{"No Media"});
    }

    void exitButtonCallsOnClose()
    {
        exitButton(screen.get())->click();
        QTRY_COMPARE(closes, 1);
    }

    void takesTheKeyboardFocus()
    {
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QTRY_COMPARE(QApplication::focusWidget(), screen.get());
        // So the shortcut works at once, without a click.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(closes, 1);
    }

    void shortcut_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("shouldClose");
        QTest::newRow("Ctrl+Shift+L") << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("Meta+Shift+L") << int(Qt::MetaModifier | Qt::ShiftModifier) << true;
        QTest::newRow("Ctrl+Shift+Alt+L")
            << int(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier) << true;
        QTest::newRow("Ctrl+Meta+Shift+L")
            << int(Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier) << true;
        QTest::newRow("L") << int(Qt::NoModifier) << false;
        QTest::newRow("Shift+L") << int(Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+L") << int(Qt::ControlModifier) << false;
        QTest::newRow("Meta+L") << int(Qt::MetaModifier) << false;
        QTest::newRow("Alt+Shift+L") << int(Qt::AltModifier | Qt::ShiftModifier) << false;
    }
    void shortcut()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, shouldClose);
        QTest::keyClick(screen.get(), Qt::Key_L, Qt::KeyboardModifiers(modifiers));
        // Also when a button inside the screen has the focus.
        QTest::keyClick(
            actionButton(screen.get(), "Load Collection"), Qt::Key_L, Qt::KeyboardModifiers(modifiers));
        // The screen closes through a queued call: deliver what is queued.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(closes, shouldClose ? 2 : 0);
        QCOMPARE(prompts->picks, 0);
    }

    void otherKeysAndHeldKeysDoNotClose()
    {
        QTest::keyClick(screen.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyRelease(screen.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        // The repeats of the combination that opened the screen.
        QTest::sendKeyEvent(
            QTest::Press, screen.get(), Qt::Key_L, 'L', Qt::ControlModifier | Qt::ShiftModifier);
        QKeyEvent repeat(
            QEvent::KeyPress, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("L"), true);
        QApplication::sendEvent(screen.get(), &repeat);
        QApplication::sendEvent(screen.get(), &repeat);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(closes, 1);
    }

    void onCloseMayDeleteTheScreen()
    {
        // The owner deletes the screen, and with it the stored callback, from inside onClose,
        // then goes on using the callback's capture (an AddressSanitizer build sees any read of
        // freed memory). The pointer lives in the test object, which outlives every screen.
        screen.reset();
        for (const bool byKey : {true, false}) {
            _closing = new DevModeScreen(
                [this] {
                    delete _closing;
                    _closing = nullptr;
                    ++_deleted;
                },
                nullptr, prompts);
            _closing->show();
            if (byKey)
                QTest::keyClick(_closing, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
            else
                QTest::mouseClick(exitButton(_closing), Qt::LeftButton);
            QTRY_VERIFY(!_closing);
            QCOMPARE(_deleted, byKey ? 1 : 2);
        }
    }

private:
    DevModeScreen *_closing = nullptr;
    int _deleted = 0;
};

BLORP_GUI_TEST_MAIN(TestDevModeScreen)
#include "tst_dev_mode_screen.moc"
