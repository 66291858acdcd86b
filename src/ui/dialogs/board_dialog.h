#pragma once

#include <QDialog>

class QLabel;
class QVBoxLayout;

namespace blorp {

// The frame shared by the help and the about dialog: a dark box of fixed width and
// capped height; a header bar with the title and a close control; a body that scrolls
// when it is higher than the room left; a footer bar with a "Close" button.
class BoardDialog : public QDialog
{
    Q_OBJECT

public:
    BoardDialog(const QString &title, int width, int maxHeight, QWidget *parent = nullptr);

    QString title() const { return _title; }
    QWidget *closeControl() const { return _closeControl; }
    QWidget *closeButton() const { return _closeButton; }
    QWidget *body() const { return _body; }

protected:
    // Subclasses fill this layout, then call fitHeight() (again whenever the content changed).
    QVBoxLayout *bodyLayout() const { return _bodyLayout; }
    void fitHeight();
    void paintEvent(QPaintEvent *event) override;

private:
    QString _title;
    int _width;
    int _maxHeight;
    bool _stretched = false;
    QWidget *_header = nullptr;
    QWidget *_footer = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_bodyLayout = nullptr;
    QWidget *_closeControl = nullptr;
    QWidget *_closeButton = nullptr;
};

// Text styles of the dialogs' bodies.
namespace DialogText {
QFont heading(const QFont &base);
QFont subheading(const QFont &base);
QFont small(const QFont &base);
// A plain, word-wrapped body text.
QLabel *label(const QString &content, const QFont &font, Qt::Alignment alignment, QWidget *parent);
// A gold, underlined text that runs the maker's link action when clicked.
QWidget *makerLink(const QString &text, QWidget *parent);
} // namespace DialogText

} // namespace blorp
