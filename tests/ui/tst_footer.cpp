#include "test_env.h"

#include "board_views_fixture.h"
#include "ui/board/animation_controller.h"
#include "ui/board/clip_matrix.h"
#include "ui/board/clip_title_bar.h"
#include "ui/board/footer.h"
#include "ui/board/now_playing_panel.h"
#include "ui/board/page_bar.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/help_dialog.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/face_button.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace blorp;

using namespace BoardViewsFixture;

namespace {

// Records what the platform's URL opener is asked to open, so no browser starts.
class UrlOpener : public QObject
{
    Q_OBJECT

public:
    UrlOpener()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~UrlOpener() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }
};

// The board's column of views over one state, as the screen lays them out.
struct BoardScreen
{
    explicit BoardScreen(Board &board)
    {
        DesktopSoundboardState *state = board.state.get();
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new PageBar(state));
        column->addWidget(new NowPlayingPanel(state));
        column->addWidget(new ClipTitleBar(state));
        column->addWidget(new ClipMatrix(state), 1);
        column->addWidget(footer = new Footer(state, board.remote.get()));
    }

    QWidget window;
    Footer *footer = nullptr;
};

QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

void clickCentre(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

QString makerUrl()
{
    return QStringLiteral("https://blorptastic.app");
}

QString makerDomain()
{
    return QStringLiteral("blorptastic.app");
}

QString copyrightLine()
{
    return QStringLiteral("© 2025 Blorptastic Labs. All rights reserved.");
}

} // namespace

class TestFooter : public QObject
{
    Q_OBJECT

private slots:
    void serverSwitchShowsTheServerState()
    {
        Board board(16);
        Footer footer(board.state.get(), board.remote.get());
        QVERIFY(showAt(footer, {900, footer.sizeHint().height()}));
        FaceButton *serverSwitch = footer.serverSwitch();

        // Right after the board is shown: "Server OFF" on grey.
        QCOMPARE(footer.serverSwitchText(), QStringLiteral("Server OFF"));
        QImage image = render(*serverSwitch);
        const QPoint fill(3, serverSwitch->height() / 2);
        COMPARE_COLOR(image.pixel(fill), Colors::serverOff, 2);
        const QImage offIcon = image.copy(8, (serverSwitch->height() - 16) / 2, 16, 16);

        BoardStateAccess::serverRunning(*board.remote) = true;
        BoardStateAccess::remoteChanged(*board.remote);
        QCOMPARE(footer.serverSwitchText(), QStringLiteral("Server ON"));
        image = render(*serverSwitch);
        COMPARE_COLOR(image.pixel(fill), Colors::serverOn, 2);
        QVERIFY(image.copy(8, (serverSwitch->height() - 16) / 2, 16, 16) != offIcon); // another icon
    }

    void handCursorOverEveryControl()
    {
        Board board(16);
        Footer footer(board.state.get(), board.remote.get());
        QVERIFY(showAt(footer, {900, footer.sizeHint().height()}));
        const QList<QWidget *> controls{footer.appIconButton(), footer.helpMark(), footer.shareButton(),
            footer.serverSwitch(), footer.globalShortcutsButton(), footer.link()};
        for (QWidget *control : controls) {
            QTest::mouseMove(control, control->rect().center());
            QCOMPARE(control->cursor().shape(), Qt::PointingHandCursor);
        }
        QCOMPARE(footer.link()->text(), makerDomain());
        QVERIFY(footer.link()->font().underline());
        QVERIFY(labelTexts(&footer).contains(QStringLiteral("join the club... ")));
        QCOMPARE(footer.helpMark()->text(), QStringLiteral("?"));
    }

    void shareIconCopiesTheLink()
    {
        Board board(16);
        Footer footer(board.state.get(), board.remote.get());
        QVERIFY(showAt(footer, {900, footer.sizeHint().height()}));
        QSignalSpy notified(board.state.get(), &DesktopSoundboardState::notificationRequested);
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        clickCentre(footer.shareButton());
        QCOMPARE(QGuiApplication::clipboard()->text(), makerUrl());
        QCOMPARE(notified.size(), 1);
        QCOMPARE(notified[0][0].toString(), QStringLiteral("Link copied to clipboard!"));
    }

    void linksOpenTheMakerAddress()
    {
        UrlOpener opener;
        Board board(16);
        BoardScreen screen(board);
        QVERIFY(showAt(screen.window, {1000, 700}));

        clickCentre(screen.footer->link());
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(makerUrl())});

        QPointer<HelpDialog> help = screen.footer->_showHelpDialog();
        QVERIFY(QTest::qWaitForWindowExposed(help));
        auto *helpLink = help->findChild<QLabel *>(QStringLiteral("makerLink"));
        QVERIFY(helpLink);
        clickCentre(helpLink);
        QCOMPARE(opener.opened.size(), 2);
        QCOMPARE(opener.opened.last(), QUrl(makerUrl()));
        help->close();

        QPointer<AboutDialog> about = screen.footer->_showAboutDialog();
        QVERIFY(QTest::qWaitForWindowExposed(about));
        auto *aboutLink = about->findChild<QLabel *>(QStringLiteral("makerLink"));
        QVERIFY(aboutLink);
        clickCentre(aboutLink);
        QCOMPARE(opener.opened.size(), 3);
        QCOMPARE(opener.opened.last(), QUrl(makerUrl()));
        about->close();
    }

    void helpDialogTexts()
    {
        Board board(16);
        BoardScreen screen(board);
        QVERIFY(showAt(screen.window, {1000, 900}));
        clickCentre(screen.footer->helpMark());
        auto *help = screen.window.findChild<HelpDialog *>();
        QVERIFY(help);
        QVERIFY(help->isModal());
        QCOMPARE(help->width(), 600);
        QVERIFY(help->height() <= 700);

        const QString copyright = copyrightLine();
        const QStringList expected{
            QStringLiteral("Quickstart Guide"),
            QStringLiteral("Blorptastic"),
            copyright,
            QStringLiteral("How to use:"),
            QStringLiteral(
                "• Navigate the fart-page by clicking on a 'page' button\n"
                "• Push a fart button to hear a sweet sweet fart (sound up!)\n"
                "• Random button (upper right hand corner) plays a random fart\n"
                "• Replay last fart button (directly to left of random button) plays the last played fart."),
            QStringLiteral("KEYBOARD COMMANDS"),
            QStringLiteral("Number keys (1 2 3 4 5 6 7) - navigate to the corresponding fartpage"),
            QStringLiteral("Up, Down, Left, Right - Use keyboard to navigate to the desired fart"),
            QStringLiteral("space - launches selected fart"),
            QStringLiteral("return - plays last played fart"),
            QStringLiteral("R - plays random fart"),
            QStringLiteral("ESC - stops playing fart immediately"),
            makerUrl() + QStringLiteral(" for more info. Enjoy!"),
        };
        QCOMPARE(labelTexts(help), expected);
        QCOMPARE(
            help->findChild<QPushButton *>(QStringLiteral("closeButton"))->text(), QStringLiteral("Close"));

        auto *small = help->findChildren<QLabel *>().at(2);
        QVERIFY(small->font().italic());
        QVERIFY(small->font().pixelSize() < help->findChildren<QLabel *>().at(4)->font().pixelSize());
        QVERIFY(help->findChild<QLabel *>(QStringLiteral("makerLink"))->font().underline());
        help->close();
    }

    void aboutDialogTexts()
    {
        Board board(16);
        BoardScreen screen(board);
        QVERIFY(showAt(screen.window, {1000, 900}));
        clickCentre(screen.footer->appIconButton());
        auto *about = screen.window.findChild<AboutDialog *>();
        QVERIFY(about);
        QVERIFY(about->isModal());
        QCOMPARE(about->width(), 500);
        QVERIFY(about->height() <= 600);
        const QStringList expected{
            QStringLiteral("About"),
            QStringLiteral("Blorptastic"),
            QStringLiteral("Version 2.0.1"),
            copyrightLine(),
            QStringLiteral("A premium soundboard application for discerning fart enthusiasts."),
            makerDomain(),
        };
        QCOMPARE(labelTexts(about), expected);
        QVERIFY(about->findChild<QLabel *>(QStringLiteral("appIcon")));
        about->close();
    }

    void bodyScrollsWhenTheWindowIsLow()
    {
        Board board(16);
        BoardScreen screen(board);
        QVERIFY(showAt(screen.window, {1000, 360}));
        QPointer<HelpDialog> help = screen.footer->_showHelpDialog();
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QVERIFY(help->height() <= 360);
        auto *scroll = help->findChild<QScrollArea *>();
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QCOMPARE(help->width(), 600); // the width stays fixed
        help->close();
    }

    void closingLeavesTheBoardAsItWas_data()
    {
        QTest::addColumn<bool>("about");
        QTest::addColumn<bool>("byCloseControl");
        QTest::newRow("help, close control") << false << true;
        QTest::newRow("help, Close button") << false << false;
        QTest::newRow("about, close control") << true << true;
        QTest::newRow("about, Close button") << true << false;
    }

    void closingLeavesTheBoardAsItWas()
    {
        QFETCH(bool, about);
        QFETCH(bool, byCloseControl);
        Board board(40);
        BoardScreen screen(board);
        QVERIFY(showAt(screen.window, {1000, 760}));
        board.fields().currentPage() = 1;
        board.fields().selectedIndex() = 4;
        board.play(board.sounds[18], 1);
        board.fields().duration() = std::chrono::seconds(2);
        board.fields().position() = std::chrono::milliseconds(700);
        board.fields().changed();
        board.fields().playheadController().setValue(0.35);
        board.fields().pulseController().setValue(0.4);
        const QImage before = render(screen.window);

        QPointer<BoardDialog> dialog = about ? static_cast<BoardDialog *>(screen.footer->_showAboutDialog())
                                             : screen.footer->_showHelpDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QWidget *close = byCloseControl ? dialog->closeControl() : dialog->closeButton();
        if (byCloseControl)
            QCOMPARE(close->cursor().shape(), Qt::PointingHandCursor);
        clickCentre(close);
        QTRY_VERIFY(dialog.isNull()); // closed and gone

        QCOMPARE(board.state->currentPage(), 1);
        QCOMPARE(board.state->selectedIndex(), 4);
        QCOMPARE(board.state->currentPath(), board.sounds[18].path);
        QVERIFY(board.state->isPlaying());
        QCOMPARE(render(screen.window), before);
    }
};

BLORP_GUI_TEST_MAIN(TestFooter)
#include "tst_footer.moc"
