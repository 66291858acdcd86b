#include "media/media_dialogs.h"
#include "test_env.h"
#include "ui/devmode/dev_mode_screen.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

using namespace blorp;

namespace {

// Records what the media operations ask; the confirmation can be held open.
class FakeDialogs : public QObject, public MediaDialogs
{
    Q_OBJECT

public:
    QStringList shown; // titles of information dialogs
    QStringList asked; // titles of questions
    int picks = 0;
    bool holdConfirmation = false;

    void showMessage(QWidget *, const QString &title, const QString &) override { shown << title; }
    QCoro::Task<bool> confirm(QWidget *, const QString &title, const QString &) override
    {
        asked << title;
        if (holdConfirmation)
            co_await qCoro(this, &FakeDialogs::released);
        co_return false;
    }
    QCoro::Task<std::optional<QString>> pickFile(QWidget *, const QStringList &) override
    {
        ++picks;
        co_return std::nullopt;
    }

signals:
    void released();
};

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
    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<DevModeScreen> screen;

private slots:
    void init()
    {
        closes = 0;
        dialogs = std::make_shared<FakeDialogs>();
        screen = std::make_unique<DevModeScreen>([this] { ++closes; }, nullptr, dialogs);
        screen->resize(800, 700);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    }
    void cleanup()
    {
        screen.reset();
        dialogs.reset();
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
        QTRY_COMPARE(dialogs->shown, QStringList{"No Media"});

        actionButton(screen.get(), "Load Collection")->click();
        QTRY_COMPARE(dialogs->picks, 1);

        actionButton(screen.get(), "Delete All Media")->click();
        QTRY_COMPARE(dialogs->asked, QStringList{"Delete All Media"});
        QTest::qWait(50);
        QCOMPARE(dialogs->shown, QStringList{"No Media"}); // "Cancel": nothing more
        QCOMPARE(closes, 0);
    }

    void buttonsStayEnabledWhileAnOperationRuns()
    {
        dialogs->holdConfirmation = true;
        actionButton(screen.get(), "Delete All Media")->click();
        QTRY_COMPARE(dialogs->asked.size(), 1);
        for (const char *title : {"Save Collection", "Load Collection", "Delete All Media"})
            QVERIFY(actionButton(screen.get(), title)->isEnabled());
        QVERIFY(exitButton(screen.get())->isEnabled());
        actionButton(screen.get(), "Save Collection")->click();
        QTRY_COMPARE(dialogs->shown, QStringList{"No Media"});
        emit dialogs->released();
        QTest::qWait(20);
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
        QTest::addColumn<bool>("closes");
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
        QFETCH(bool, closes);
        QTest::keyClick(screen.get(), Qt::Key_L, Qt::KeyboardModifiers(modifiers));
        // Also when a button inside the screen has the focus.
        QTest::keyClick(
            actionButton(screen.get(), "Load Collection"), Qt::Key_L, Qt::KeyboardModifiers(modifiers));
        QTest::qWait(20);
        QCOMPARE(this->closes, closes ? 2 : 0);
        QCOMPARE(dialogs->picks, 0);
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
        QTest::qWait(20);
        QCOMPARE(closes, 1);
    }

    void onCloseMayDeleteTheScreen()
    {
        // The owner deletes the screen in onClose, from a key press and from a click.
        screen.reset();
        DevModeScreen *closing = nullptr;
        const auto deleteIt = [&closing] {
            delete closing;
            closing = nullptr;
        };
        closing = new DevModeScreen(deleteIt, nullptr, dialogs);
        closing->show();
        QTest::keyClick(closing, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!closing);
        closing = new DevModeScreen(deleteIt, nullptr, dialogs);
        closing->show();
        QTest::mouseClick(exitButton(closing), Qt::LeftButton);
        QTRY_VERIFY(!closing);
    }
};

BLORP_GUI_TEST_MAIN(TestDevModeScreen)
#include "tst_dev_mode_screen.moc"
