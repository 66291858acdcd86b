#include "media/media_fixtures.h"
#include "media/media_manager.h"
#include "test_env.h"
#include "ui/devmode/media_prompts_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <QCoro/QCoroTask>

using namespace blorp;
using namespace MediaFixtures;

namespace {

QMessageBox *visibleMessageBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// The real dialogs behind the media operations, answered as a person would.
class TestMediaPromptsQt : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> screen;

private slots:
    void init()
    {
        QDir(appData()).removeRecursively();
        screen = std::make_unique<QWidget>();
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
    }
    void cleanup()
    {
        screen.reset();
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QDialog *>(widget) || !widget->isVisible());
    }

    void deletionQuestionAndOutcome_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("Confirm") << "Confirm" << true;
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("Escape") << "" << false;
    }
    void deletionQuestionAndOutcome()
    {
        QFETCH(QString, answer);
        QFETCH(bool, deleted);
        QVERIFY(writeFile(mediaDir() + "/a.wav", "a"));

        // Answers the confirmation once it is on screen.
        QStringList buttonsInOrder;
        QString question;
        QTimer clicker;
        clicker.setInterval(10);
        connect(&clicker, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->windowTitle() != "Delete All Media")
                return;
            clicker.stop();
            question = box->text();
            QList<QAbstractButton *> buttons = box->buttons();
            std::sort(buttons.begin(), buttons.end(),
                [](auto *a, auto *b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
            for (QAbstractButton *button : buttons)
                buttonsInOrder << button->text();
            if (answer.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton *button : buttons) {
                if (button->text() == answer)
                    QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        clicker.start();

        const auto prompts = std::make_shared<QtMediaPrompts>(screen.get());
        QCOMPARE(QCoro::waitFor(MediaManager::deleteAllMedia(screen.get(), prompts)), deleted);

        QCOMPARE(question,
            QStringLiteral("Are you sure you want to delete ALL media files?\nThis cannot be undone!"));
        QCOMPARE(buttonsInOrder, (QStringList{"Cancel", "Confirm"}));
        QCOMPARE(QDir(mediaDir()).entryList(QDir::Files), deleted ? QStringList{} : QStringList{"a.wav"});

        // The outcome is still on screen: the operation did not wait for it.
        QMessageBox *outcome = visibleMessageBox();
        if (!deleted) {
            QVERIFY(!outcome);
            return;
        }
        QVERIFY(outcome);
        QCOMPARE(outcome->windowTitle(), QStringLiteral("Deleted"));
        QCOMPARE(outcome->text(), "Deleted 1 media files from:\n" + mediaDir());
        QCOMPARE(outcome->buttons().size(), 1);
        QCOMPARE(outcome->buttons()[0]->text(), QStringLiteral("OK"));
        const QPointer<QMessageBox> closing(outcome);
        QTest::mouseClick(outcome->buttons()[0], Qt::LeftButton);
        QTRY_VERIFY(!closing);
    }

    // A short message under a long title: the box is wide enough for the whole title in a
    // title bar's bold type beside the window's buttons.
    void messageBoxesShowTheirWholeTitle_data()
    {
        QTest::addColumn<bool>("question");
        QTest::newRow("message") << false;
        QTest::newRow("question") << true;
    }
    void messageBoxesShowTheirWholeTitle()
    {
        QFETCH(bool, question);
        const QString title = QStringLiteral("Error: the import of the media archive failed");
        QtMediaPrompts prompts(screen.get());
        std::optional<QCoro::Task<bool>> asking;
        if (question)
            asking.emplace(prompts.confirm(title, QStringLiteral("Go?")));
        else
            prompts.showMessage(title, QStringLiteral("Bad."));
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = visibleMessageBox()) != nullptr);
        QCOMPARE(box->windowTitle(), title);
        QFont bold = box->font();
        bold.setBold(true);
        const int needed = QFontMetrics(bold).horizontalAdvance(title) + QtMediaPrompts::titleBarButtonsRoom;
        QVERIFY2(box->width() >= needed, qPrintable(QStringLiteral("%1 < %2").arg(box->width()).arg(needed)));
        const QPointer<QMessageBox> closing(box);
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(!closing);
        if (asking)
            QVERIFY(!QCoro::waitFor(std::move(*asking)));
    }

    void questionsEndWhenTheScreenGoes()
    {
        QVERIFY(writeFile(mediaDir() + "/a.wav", "a"));
        const auto prompts = std::make_shared<QtMediaPrompts>(screen.get());
        QTimer::singleShot(50, this, [this] { screen.reset(); });
        QVERIFY(!QCoro::waitFor(MediaManager::deleteAllMedia(screen.get(), prompts)));
        QCOMPARE(QDir(mediaDir()).entryList(QDir::Files), QStringList{"a.wav"});

        // Gone for good: nothing is shown, and every question answers no at once.
        prompts->showMessage("Title", "Message");
        QVERIFY(!visibleMessageBox());
        QVERIFY(!QCoro::waitFor(prompts->confirm("Title", "Question")));
        QCOMPARE(QCoro::waitFor(prompts->pickFile({"zip"})), std::nullopt);
    }

    void filePickerOffersZipAndReturnsTheChoice_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void filePickerOffersZipAndReturnsTheChoice()
    {
        QFETCH(bool, accept);
        const QString archive = archivesDir() + "/chosen.zip";
        QVERIFY(writeFile(archive, "zip"));
        QStringList filters;
        QTimer chooser;
        chooser.setInterval(10);
        connect(&chooser, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            chooser.stop();
            filters = dialog->nameFilters();
            if (accept) {
                dialog->selectFile(archive);
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                dialog->reject();
            }
        });
        chooser.start();

        const auto prompts = std::make_shared<QtMediaPrompts>(screen.get());
        const std::optional<QString> chosen = QCoro::waitFor(prompts->pickFile({"zip"}));

        QCOMPARE(filters, QStringList{"ZIP (*.zip)"});
        QCOMPARE(chosen, accept ? std::optional<QString>(archive) : std::nullopt);
    }
};

BLORP_GUI_TEST_MAIN(TestMediaPromptsQt)
#include "tst_media_prompts_qt.moc"
