#pragma once

#include "ui/app/main_window.h"
#include "ui/app/single_instance.h"

#include <QColor>
#include <QPalette>
#include <QString>

#include <memory>

namespace blorp {

struct AudioControls;
class SoundboardPage;

// The application root: title, theme and the first screen.
class SoundboardApp
{
public:
    static constexpr QRgb seedColor = 0xFF5B7FA6;
    static constexpr QRgb defaultBackground = 0xFFBBBBBB;
    static QString title();

    struct Options
    {
        bool startRemoteControl = false;
    };

    // Applies the application-wide settings to the running QApplication.
    static void applyTheme();
    // A light palette generated from the seed colour.
    static QPalette palette();
    // The board's dark palette: what the board, its dialogs and every menu and tooltip take
    // (buttons, scroll bars and sliders inside them too). Developer mode keeps the light one.
    static QPalette boardPalette();

    // `audio` must outlive the application; its boards are given it.
    explicit SoundboardApp(const AudioControls &audio);
    SoundboardApp(const AudioControls &audio, Options options);
    ~SoundboardApp();

    MainWindow *window() const;
    SoundboardPage *page() const { return _page; }
    // Shows the window where it fits (see MainWindow::showPlaced()).
    void show();
    // What a later start of the program asks: the window to the front, and the server on
    // when it was started with --remote-control.
    void answerLaterStart(const SingleInstance::Request &request);

private:
    std::unique_ptr<MainWindow> _window;
    SoundboardPage *_page;
};

} // namespace blorp
