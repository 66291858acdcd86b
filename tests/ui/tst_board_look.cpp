#include "test_audio_controls.h"
#include "test_env.h"

#include "board_views_fixture.h"
#include "ui/app/soundboard_app.h"
#include "ui/board/desktop_soundboard.h"
#include "ui/board/find_box.h"
#include "ui/board/footer.h"
#include "ui/board/speaker_control.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/help_dialog.h"
#include "ui/dialogs/key_recorder_dialog.h"
#include "ui/dialogs/remote_address_dialog.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include <functional>
#include <memory>

using namespace blorp;

using namespace BoardViewsFixture;

namespace {

// The mean lightness (0 to 255) of what the widget paints (where it leaves the background
// to its parent, nothing is counted).
int meanLightness(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QRgb pixel = image.pixel(x, y); qAlpha(pixel) == 255) {
                sum += QColor::fromRgb(pixel).lightness();
                ++count;
            }
    return count ? int(sum / count) : -1;
}

bool dark(const QColor &color)
{
    return color.lightness() < 90;
}

bool light(const QColor &color)
{
    return color.lightness() > 180;
}

// A board with its windows, under the application's theme as main() sets it.
struct Surfaces
{
    Surfaces()
        : board(40)
    {
        SoundboardApp::applyTheme();
        screen = std::make_unique<DesktopSoundboard>(
            AudioService::instance(), testAudioControls(), board.sounds, board.waveforms);
        screen->resize(1000, 760);
        screen->show();
    }

    Board board;
    std::unique_ptr<DesktopSoundboard> screen;
};

using Pick = std::function<QWidget *(Surfaces &)>;

QPushButton *closeButtonOf(BoardDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return qobject_cast<QPushButton *>(dialog->closeButton());
}

} // namespace

Q_DECLARE_METATYPE(Pick)

class TestBoardLook : public QObject
{
    Q_OBJECT

private slots:
    // The light defaults of the toolkit showed through on these; each takes the board's dark
    // palette and shows dark (tst_board_look_scale2: at 2x too).
    void surfacesAreDark_data()
    {
        QTest::addColumn<Pick>("pick");
        QTest::newRow("output menu") << Pick([](Surfaces &s) -> QWidget * {
            QMenu *menu = s.screen->findChild<Footer *>()->speakerControl()->menu();
            menu->popup(QPoint(100, 100));
            return menu;
        });
        QTest::newRow("volume slider") << Pick([](Surfaces &s) -> QWidget * {
            QMenu *menu = s.screen->findChild<Footer *>()->speakerControl()->menu();
            menu->popup(QPoint(100, 100));
            return menu->findChild<QSlider *>(QStringLiteral("volumeSlider"));
        });
        QTest::newRow("clip menu") << Pick([](Surfaces &s) -> QWidget * {
            return s.screen->showClipMenu(s.board.sounds[0], QPoint(100, 100));
        });
        QTest::newRow("help: Close") << Pick(
            [](Surfaces &s) -> QWidget * { return closeButtonOf(new HelpDialog(s.screen.get())); });
        QTest::newRow("about: Close")
            << Pick([](Surfaces &s) -> QWidget * { return closeButtonOf(new AboutDialog(s.screen.get())); });
        QTest::newRow("help: scroll bar") << Pick([](Surfaces &s) -> QWidget * {
            auto *help = new HelpDialog(s.screen.get());
            help->setAttribute(Qt::WA_DeleteOnClose);
            help->setFixedHeight(200); // the body scrolls
            help->show();
            QScrollBar *bar
                = help->findChild<QScrollArea *>(QStringLiteral("bodyScroll"))->verticalScrollBar();
            return bar->isVisible() ? bar : nullptr;
        });
        QTest::newRow("QR code: Copy address") << Pick([](Surfaces &s) -> QWidget * {
            auto *dialog
                = new RemoteAddressDialog(QStringLiteral("http://192.0.2.10:8420/"), {}, s.screen.get());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
            return dialog->copyButton();
        });
        QTest::newRow("global shortcut recorder") << Pick([](Surfaces &s) -> QWidget * {
            auto *dialog = new KeyRecorderDialog(QStringLiteral("Stop"), nullptr, s.screen.get());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
            return dialog;
        });
        QTest::newRow("find box list") << Pick([](Surfaces &s) -> QWidget * {
            s.screen->findBox()->open();
            return s.screen->findBox()->matches();
        });
    }
    void surfacesAreDark()
    {
        QFETCH(Pick, pick);
        Surfaces surfaces;
        QVERIFY(QTest::qWaitForWindowExposed(surfaces.screen.get()));
        QPointer<QWidget> widget = pick(surfaces);
        QVERIFY(widget);
        QTRY_VERIFY(widget->isVisible());
        const QPalette palette = widget->palette();
        for (const auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
            QVERIFY2(dark(palette.color(role)), qPrintable(palette.color(role).name()));
        for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            QVERIFY2(light(palette.color(role)), qPrintable(palette.color(role).name()));
        // ...and the style paints with it.
        const int lightness = meanLightness(widget);
        QVERIFY2(lightness >= 0 && lightness < 110, qPrintable(QString::number(lightness)));
        if (QWidget *window = widget->window(); window != surfaces.screen.get())
            window->close();
    }

    // Developer mode and its dialogs keep the light scheme made from the seed colour.
    void elsewhereTheLightSchemeStays()
    {
        Surfaces surfaces;
        QWidget screen;
        auto *button = new QPushButton(QStringLiteral("Exit Dev Mode"), &screen);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QCOMPARE(screen.palette().color(QPalette::Window).rgba(), SoundboardApp::defaultBackground);
        QVERIFY(light(button->palette().color(QPalette::Button)));
        QVERIFY(meanLightness(button) > 150);
    }
};

BLORP_GUI_TEST_MAIN(TestBoardLook)
#include "tst_board_look.moc"
