#include "ui/app/soundboard_app.h"

#include "core/app_identity.h"
#include "ui/app/main_window.h"
#include "ui/app/soundboard_page.h"
#include "ui/app/window_activation.h"
#include "ui/widgets/colors.h"
#include "ui/widgets/ui_resources.h"

#include <QApplication>
#include <QLocale>
#include <QStyleFactory>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>

namespace blorp {

QString SoundboardApp::title()
{
    return AppIdentity::name();
}

QPalette SoundboardApp::palette()
{
    // A light scheme around the seed: the seed as the accent, tinted neutrals from its hue.
    const QColor seed = QColor::fromRgba(seedColor);
    const int hue = seed.hslHue();
    const auto tone
        = [hue](int saturation, int lightness) { return QColor::fromHsl(hue, saturation, lightness); };

    QPalette p;
    p.setColor(QPalette::Window, QColor::fromRgba(defaultBackground));
    p.setColor(QPalette::WindowText, tone(20, 25));
    p.setColor(QPalette::Base, tone(30, 250));
    p.setColor(QPalette::AlternateBase, tone(30, 240));
    p.setColor(QPalette::Text, tone(20, 25));
    p.setColor(QPalette::Button, tone(40, 235));
    p.setColor(QPalette::ButtonText, tone(20, 25));
    p.setColor(QPalette::Highlight, seed);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, seed.darker(120));
    p.setColor(QPalette::ToolTipBase, tone(40, 235));
    p.setColor(QPalette::ToolTipText, tone(20, 25));
    p.setColor(QPalette::PlaceholderText, tone(10, 45));
    return p;
}

QPalette SoundboardApp::boardPalette()
{
    const QColor seed = QColor::fromRgba(seedColor);
    const QColor text(0xEE, 0xEE, 0xEE);
    const QColor button = QColor::fromRgba(Colors::emptyCell);

    QPalette p;
    p.setColor(QPalette::Window, QColor::fromRgba(Colors::screenBackground));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor::fromRgba(Colors::panelBackground));
    p.setColor(QPalette::AlternateBase, QColor::fromRgba(Colors::barBackground));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    // Fusion draws bevels, grooves and handles from these.
    p.setColor(QPalette::Light, button.lighter(150));
    p.setColor(QPalette::Midlight, button.lighter(125));
    p.setColor(QPalette::Mid, button.darker(130));
    p.setColor(QPalette::Dark, button.darker(170));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, seed);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor::fromRgba(Colors::gold));
    p.setColor(QPalette::LinkVisited, QColor::fromRgba(Colors::gold));
    p.setColor(QPalette::ToolTipBase, QColor::fromRgba(Colors::barBackground));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    const QColor disabled(0x80, 0x80, 0x80);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, button.lighter(130));
    return p;
}

void SoundboardApp::applyTheme()
{
    QApplication::setApplicationDisplayName(title());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    QApplication::setPalette(palette());
    // The board's windows (and what they hold: buttons, scroll bars, the volume slider) take
    // the dark palette; each menu and tooltip is a window of its own, so they are named too.
    const QPalette dark = boardPalette();
    for (const char *className :
        {"blorp::DesktopSoundboard", "blorp::BoardDialog", "blorp::KeyRecorderDialog", "QMenu"})
        QApplication::setPalette(dark, className);
    QToolTip::setPalette(dark);
}

SoundboardApp::SoundboardApp(const AudioControls &audio)
    : SoundboardApp(audio, Options{})
{ }

SoundboardApp::SoundboardApp(const AudioControls &audio, Options options)
    : _window(std::make_unique<MainWindow>())
    , _page(new SoundboardPage(audio, SoundboardPage::Options{options.startRemoteControl, {}}, _window.get()))
{
    _window->setWindowTitle(title());
    _window->setWindowIcon(QIcon(UiResources::appIcon()));
    auto *layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_page);
}

SoundboardApp::~SoundboardApp() = default;

MainWindow *SoundboardApp::window() const
{
    return _window.get();
}

void SoundboardApp::show()
{
    _window->showPlaced();
}

void SoundboardApp::answerLaterStart(const SingleInstance::Request &request)
{
    WindowActivation::bringToFront(_window.get(), request.startupId, request.activationToken);
    if (request.remoteControl)
        _page->switchRemoteControlOn();
}

} // namespace blorp
