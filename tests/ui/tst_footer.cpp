#include "test_audio_controls.h"
#include "test_env.h"

#include "board_views_fixture.h"
#include "ui/board/animation_controller.h"
#include "ui/board/clip_matrix.h"
#include "ui/board/clip_title_bar.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/footer.h"
#include "ui/board/now_playing_panel.h"
#include "ui/board/page_bar.h"
#include "ui/board/remote_address_label.h"
#include "ui/board/speaker_control.h"
#include "ui/board/stop_button.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/help_dialog.h"
#include "ui/dialogs/remote_address_dialog.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/face_button.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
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
        column->addWidget(footer = new Footer(state, board.remote.get(), testAudioControls()));
        // The board keeps the keys, as DesktopSoundboard does; Tab alone moves them on.
        window.setFocusPolicy(Qt::StrongFocus);
        window.setFocus();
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
        Footer footer(board.state.get(), board.remote.get(), testAudioControls());
        QVERIFY(showAt(footer, {900, footer.sizeHint().height()}));
        FaceButton *serverSwitch = footer.serverSwitch();

        // Right after the board is shown: "Server OFF" on grey.
        QCOMPARE(footer.serverSwitchText(), QStringLiteral("Server OFF"));
        QImage image = render(*serverSwitch);
        const QPoint fill(3, serverSwitch->height() / 2);
        COMPARE_COLOR(image.pixel(fill), 0xFF424242, 2); // grey
        const QImage offIcon = image.copy(8, (serverSwitch->height() - 16) / 2, 16, 16);

        BoardStateAccess::serverRunning(*board.remote) = true;
        BoardStateAccess::remoteChanged(*board.remote);
        QCOMPARE(footer.serverSwitchText(), QStringLiteral("Server ON"));
        image = render(*serverSwitch);
        COMPARE_COLOR(image.pixel(fill), 0xFF4CAF50, 2); // green
        QVERIFY(image.copy(8, (serverSwitch->height() - 16) / 2, 16, 16) != offIcon); // another icon
    }

    // Every control keeps its place when the server comes on and shows the address, and
    // nothing overlaps, from the window's minimum width up (tst_footer_scale2: at 2x too).
    void controlsNeitherOverlapNorMove_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("window minimum") << 620;
        QTest::newRow("700") << 700;
        QTest::newRow("where the old footer cut the address") << 740;
        QTest::newRow("1000") << 1000;
        QTest::newRow("wide") << 1600;
    }
    void controlsNeitherOverlapNorMove()
    {
        QFETCH(int, width);
        Board board(16);
        Footer footer(board.state.get(), board.remote.get(), testAudioControls());
        QVERIFY(showAt(footer, {width, footer.sizeHint().height()}));
        QLabel *join = nullptr;
        for (QLabel *label : footer.findChildren<QLabel *>())
            if (label->text() == QStringLiteral("join the club... "))
                join = label;
        QVERIFY(join);
        const QList<QWidget *> fixed{footer.appIconButton(), footer.helpMark(), footer.shareButton(),
            footer.globalShortcutsButton(), footer.serverSwitch(), footer.speakerControl(), join,
            footer.link()};
        const auto places = [&fixed] {
            QList<QRect> rects;
            for (const QWidget *w : fixed)
                rects << w->geometry();
            return rects;
        };
        const QList<QRect> off = places();
        const int heightOff = footer.height();

        BoardStateAccess::serverRunning(*board.remote) = true;
        BoardStateAccess::remoteChanged(*board.remote);
        RemoteAddressLabel *address = footer.remoteAddress();
        QVERIFY(address->isVisible());
        QCOMPARE(places(), off);
        QCOMPARE(footer.height(), heightOff);

        QList<QWidget *> shown = fixed;
        shown << address;
        for (int i = 0; i < shown.size(); ++i) {
            const QRect a = shown[i]->geometry();
            QVERIFY2(a.width() > 0 && footer.rect().contains(a), qPrintable(shown[i]->objectName()));
            for (int j = i + 1; j < shown.size(); ++j)
                QVERIFY2(!a.intersects(shown[j]->geometry()),
                    qPrintable(shown[i]->objectName() + QStringLiteral(" / ") + shown[j]->objectName()));
        }
        // What the address shows fits its box (shortened in the middle when it must be).
        QVERIFY(QFontMetrics(address->font()).horizontalAdvance(address->text()) <= address->width());
    }

    // Tab goes from the board round every footer control and the Stop control; the speaker
    // opens its menu with Space, and the arrows reach the volume slider in it.
    void tabReachesEveryControl()
    {
        Board board(32);
        DesktopSoundboard screen(
            AudioService::instance(), testAudioControls(), board.sounds, board.waveforms);
        QVERIFY(showAt(screen, {1000, 760}));
        screen.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        screen.setFocus();
        auto *footer = screen.findChild<Footer *>();
        auto *stop = screen.findChild<StopButton *>();
        QVERIFY(footer && stop);

        QList<QWidget *> reached;
        for (int i = 0; i < 16; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget();
        }
        const QList<QWidget *> controls{stop, footer->appIconButton(), footer->helpMark(),
            footer->shareButton(), footer->globalShortcutsButton(), footer->serverSwitch(),
            footer->speakerControl(), footer->link()};
        for (QWidget *control : controls)
            QVERIFY2(reached.contains(control), qPrintable(control->objectName()));
        QVERIFY(reached.contains(&screen)); // and round to the board
        // The page bar first, as the eye reads it, skipping the buttons without a page.
        auto *pageBar = screen.findChild<PageBar *>();
        const QList<QWidget *> bar{pageBar->pageButton(0), pageBar->pageButton(1), pageBar->replayButton(),
            pageBar->randomButton(), stop};
        QCOMPARE(reached.mid(0, bar.size()), bar);
        QVERIFY(!reached.contains(pageBar->pageButton(2)));
        // A focused page button shows its page with Space, as a click would.
        pageBar->pageButton(1)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pageBar->pageButton(1), Qt::Key_Space);
        QCOMPARE(screen.state()->currentPage(), 1);
        screen.state()->showPage(0);

        // A focused control passes the board's keys on: 2 still shows page 2.
        footer->shareButton()->setFocus();
        QTest::keyClick(footer->shareButton(), Qt::Key_2);
        QCOMPARE(screen.state()->currentPage(), 1);

        SpeakerControl *speaker = footer->speakerControl();
        speaker->setFocus();
        QTest::keyClick(speaker, Qt::Key_Space);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        auto *slider = menu->findChild<QSlider *>(QStringLiteral("volumeSlider"));
        QVERIFY(slider);
        // Keys go to the open menu, as the window system would send them.
        for (int i = 0; i < 12 && QApplication::focusWidget() != slider; ++i)
            QTest::keyClick(
                menu->isAncestorOf(QApplication::focusWidget()) ? QApplication::focusWidget() : menu,
                Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), slider);
        const int volume = slider->value();
        QTest::keyClick(slider, Qt::Key_Left);
        QVERIFY(slider->value() < volume);
        menu->close();
    }

    void everyIconButtonHasATooltip_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"replayButton", "shuffleButton", "appIconButton", "helpMark", "shareButton",
                 "globalShortcutsButton", "speakerControl", "serverSwitch", "stopButton"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everyIconButtonHasATooltip()
    {
        QFETCH(QString, name);
        Board board(16);
        DesktopSoundboard screen(
            AudioService::instance(), testAudioControls(), board.sounds, board.waveforms);
        auto *control = screen.findChild<QWidget *>(name);
        QVERIFY(control);
        QVERIFY(!control->toolTip().isEmpty());
    }

    // A control with a key of its own names it in its tooltip.
    void tooltipsNameTheKeys_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("Page 1") << QStringLiteral("pageButton1") << QStringLiteral("(1)");
        QTest::newRow("Page 7") << QStringLiteral("pageButton7") << QStringLiteral("(7)");
        QTest::newRow("Replay") << QStringLiteral("replayButton") << QStringLiteral("(Enter)");
        QTest::newRow("Random") << QStringLiteral("shuffleButton") << QStringLiteral("(R)");
        QTest::newRow("Help") << QStringLiteral("helpMark") << QStringLiteral("(F1)");
        QTest::newRow("Stop") << QStringLiteral("stopButton") << QStringLiteral("(Esc)");
    }
    void tooltipsNameTheKeys()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        Board board(112);
        DesktopSoundboard screen(
            AudioService::instance(), testAudioControls(), board.sounds, board.waveforms);
        auto *control = screen.findChild<QWidget *>(name);
        QVERIFY(control);
        QVERIFY2(control->toolTip().endsWith(key), qPrintable(control->toolTip()));
    }

    void dialogsCloseWithEnterAndEscape_data()
    {
        QTest::addColumn<int>("dialog"); // 0 help, 1 about, 2 the remote address
        QTest::addColumn<int>("key");
        for (int dialog : {0, 1, 2}) {
            QTest::addRow("dialog %d, Enter", dialog) << dialog << int(Qt::Key_Return);
            QTest::addRow("dialog %d, Escape", dialog) << dialog << int(Qt::Key_Escape);
        }
    }
    void dialogsCloseWithEnterAndEscape()
    {
        QFETCH(int, dialog);
        QFETCH(int, key);
        Board board(16);
        BoardScreen screen(board);
        QVERIFY(showAt(screen.window, {1000, 760}));
        QPointer<QDialog> shown;
        if (dialog == 0)
            shown = screen.footer->_showHelpDialog();
        else if (dialog == 1)
            shown = screen.footer->_showAboutDialog();
        else {
            shown = new RemoteAddressDialog(QStringLiteral("http://192.0.2.10:8420/"), {}, &screen.window);
            shown->setAttribute(Qt::WA_DeleteOnClose);
            shown->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QTest::keyClick(
            QApplication::focusWidget() ? QApplication::focusWidget() : shown.data(), Qt::Key(key));
        QTRY_VERIFY(shown.isNull());
    }

    // The address in the QR dialog stays on one line, never broken after "http://".
    void qrDialogAddressOnOneLine()
    {
        const QString url = QStringLiteral("http://192.168.100.200:8420/");
        RemoteAddressDialog dialog(url, {QStringLiteral("http://10.0.0.2:8420/")}, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *address = dialog.findChild<QLabel *>(QStringLiteral("addressText"));
        QVERIFY(address);
        QCOMPARE(address->text(), url);
        QVERIFY(!address->wordWrap());
        QVERIFY(QFontMetrics(address->font()).horizontalAdvance(url) <= address->contentsRect().width());
        QVERIFY(address->height() < 2 * QFontMetrics(address->font()).height());
    }

    void handCursorOverEveryControl()
    {
        Board board(16);
        Footer footer(board.state.get(), board.remote.get(), testAudioControls());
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
        Footer footer(board.state.get(), board.remote.get(), testAudioControls());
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
