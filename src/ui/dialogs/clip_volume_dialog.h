#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QSlider;

namespace blorp {

class ClipLevels;

// "Volume…" of a clip: its own level on a slider from −24 to +12 dB, 0 dB marked. Each move is
// heard at once, also while the clip plays; the level is kept when the dialog closes.
class ClipVolumeDialog : public QDialog
{
    Q_OBJECT

public:
    ClipVolumeDialog(
        ClipLevels &levels, const QString &clipId, const QString &label, QWidget *parent = nullptr);

    // Opens one (not waited for; it deletes itself when closed).
    static ClipVolumeDialog *openFor(
        ClipLevels &levels, const QString &clipId, const QString &label, QWidget *parent);

    QSlider *slider() const { return _slider; }
    QString valueText() const;
    void done(int result) override;

private:
    QPointer<ClipLevels> _levels;
    QString _clipId;
    QSlider *_slider = nullptr;
    QLabel *_value = nullptr;
};

} // namespace blorp
