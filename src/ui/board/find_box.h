#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;
class QLineEdit;
class QListWidget;

namespace blorp {

class DesktopSoundboardState;

// A small find box over the board: typing filters the clips of every page by label (LabelMatch) (each
// match shows its page), the arrow keys choose, Enter plays the match and Escape closes.
// While it is open it has the keys; closed, it gives them back to the board.
class FindBox : public QFrame
{
    Q_OBJECT

public:
    explicit FindBox(DesktopSoundboardState *state, QWidget *parent);

    // Shows the box with an empty query and takes the keys.
    void open();
    // Hides it and hands the keys back to the board (the parent).
    void close();

    QLineEdit *query() const { return _query; }
    QListWidget *matches() const { return _matches; }
    // "No clip matches.", shown instead of the list when nothing does.
    QLabel *noMatch() const { return _none; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Keys the query does not take stop here: the board's keys wait until the box closes.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _filter(const QString &text);
    void _move(int step);
    void _playChosen();
    void _place();

    QPointer<DesktopSoundboardState> _state;
    QLineEdit *_query = nullptr;
    QListWidget *_matches = nullptr;
    QLabel *_none = nullptr;
};

} // namespace blorp
