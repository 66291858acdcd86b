#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <memory>

class QWidget;

namespace blorp {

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

    SoundboardApp();
    explicit SoundboardApp(Options options);
    ~SoundboardApp();

    QWidget *window() const;
    SoundboardPage *page() const { return _page; }
    void show();

private:
    std::unique_ptr<QWidget> _window;
    SoundboardPage *_page;
};

} // namespace blorp
