#include "ui/board/page_bar.h"

#include "ui/board/animation_controller.h"
#include "ui/board/desktop_soundboard_state.h"
#include "ui/widgets/face_button.h"
#include "ui/widgets/face_glow.h"
#include "ui/widgets/ui_resources.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

namespace blorp {

namespace {

constexpr int glowMargin = 4;
constexpr double radius = 7.0;

// The labels' size at the default window; on a lower face they shrink so as to keep a margin.
constexpr int labelPixelSize = 15;
constexpr int minimumLabelPixelSize = 10;
// The action icons' share of the face, and the least they shrink to.
constexpr double iconShare = 0.62;
constexpr int minimumIconSide = 18;

QRect insetFace(const QRect &rect)
{
    return rect.adjusted(glowMargin, glowMargin, -glowMargin, -glowMargin);
}

void fillFace(QPainter &painter, const QRectF &face, Colors::Face colors)
{
    QLinearGradient gradient(face.topLeft(), face.bottomLeft());
    gradient.setColorAt(0, QColor::fromRgba(colors.top));
    gradient.setColorAt(1, QColor::fromRgba(colors.bottom));
    QPainterPath path;
    path.addRoundedRect(face, radius, radius);
    painter.fillPath(path, gradient);
}

void strokeFace(QPainter &painter, const QRectF &face, const QColor &color, double width)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width));
    const double inset = width / 2;
    painter.drawRoundedRect(face.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

class PageButton : public FaceButton
{
public:
    PageButton(PageBar *bar, int slot)
        : FaceButton(bar)
        , _bar(bar)
        , _slot(slot)
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(PageBar::rowHeight);
        setObjectName(QStringLiteral("pageButton%1").arg(slot + 1));
        setAccessibleName(QStringLiteral("Page %1").arg(slot + 1));
        setToolTip(QStringLiteral("Show page %1 (%1)").arg(slot + 1));
        setFocusPolicy(Qt::TabFocus);
    }

    QRect faceRect() const override { return insetFace(rect()); }

    // Checked while its page is the one shown.
    void addAccessibleState(QAccessible::State &state) const override
    {
        state.checkable = true;
        state.checked = _bar->pageLook(_slot) == Look::Active;
    }
    QString accessibleStatus() const override
    {
        return _bar->pageLook(_slot) == Look::RandomPlaying ? QStringLiteral("Playing") : QString();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF face(faceRect());
        const Look look = _bar->pageLook(_slot);
        const bool active = look == Look::Active;

        if (active)
            paintFaceGlow(painter, face, radius, glowMargin, Colors::activeGlow, 130);
        fillFace(painter, face, _bar->pageFace(_slot));
        if (active)
            strokeFace(painter, face, Qt::white, 2.0);
        else
            strokeFace(painter, face, QColor(255, 255, 255, look == Look::Missing ? 22 : 60), 1.0);

        if (look == Look::Missing)
            return;
        QFont font = this->font();
        font.setWeight(active ? QFont::Bold : QFont::Medium);
        font.setPixelSize(PageBar::labelSizeFor(face.toRect(), font));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(face, Qt::AlignCenter, QStringLiteral("Page %1").arg(_slot + 1));
    }

private:
    using Look = DesktopSoundboardState::PageButtonLook;

    PageBar *_bar;
    int _slot;
};

class ActionButton : public FaceButton
{
public:
    ActionButton(PageBar *bar, Colors::Face normal, QString icon, bool (DesktopSoundboardState::*lit)() const)
        : FaceButton(bar)
        , _bar(bar)
        , _normal(normal)
        , _icon(std::move(icon))
        , _lit(lit)
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(PageBar::rowHeight);
        setObjectName(_icon + QStringLiteral("Button"));
        setFocusPolicy(Qt::TabFocus);
    }

    QRect faceRect() const override { return insetFace(rect()); }
    QString accessibleStatus() const override
    {
        return _bar->isLit(_lit) ? QStringLiteral("Playing") : QString();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF face(faceRect());
        const bool lit = _bar->isLit(_lit);
        fillFace(painter, face, _bar->actionFace(_normal, lit));
        strokeFace(painter, face, QColor(255, 255, 255, 60), 1.0);
        const int side = PageBar::iconSideFor(face.toRect());
        const QPointF at(face.center().x() - side / 2.0, face.center().y() - side / 2.0);
        // On a face going white the white icon keeps a dark outline, as strong as the face is white.
        if (const double t = _bar->actionWhiteness(lit); t > 0) {
            const QPixmap outline
                = UiResources::icon(_icon, side, devicePixelRatioF(), QColor::fromRgba(Colors::labelHalo));
            painter.setOpacity(t);
            for (const QPointF offset : {QPointF(-1.5, 0), QPointF(1.5, 0), QPointF(0, -1.5), QPointF(0, 1.5),
                     QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1)})
                painter.drawPixmap(at + offset, outline);
            painter.setOpacity(1);
        }
        painter.drawPixmap(at, UiResources::icon(_icon, side, devicePixelRatioF()));
    }

private:
    PageBar *_bar;
    Colors::Face _normal;
    QString _icon;
    bool (DesktopSoundboardState::*_lit)() const;
};

} // namespace

PageBar::PageBar(DesktopSoundboardState *state, QWidget *parent)
    : QWidget(parent)
    , _state(state)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(4, topMargin, 4, 0);
    grid->setSpacing(0);
    for (int slot = 0; slot < pageButtonCount; ++slot) {
        auto *button = new PageButton(this, slot);
        // Row 1: slots 0–2 and the action pair; row 2: slots 3–6. Each slot is two columns.
        const int row = slot < 3 ? 0 : 1;
        const int column = slot < 3 ? slot * 2 : (slot - 3) * 2;
        grid->addWidget(button, row, column, 1, 2);
        connect(button, &FaceButton::clicked, this, [this, slot] {
            if (_state)
                _state->showPage(slot);
        });
        _pages << button;
    }
    _replay = new ActionButton(this, {Colors::replayTop, Colors::replayBottom}, QStringLiteral("replay"),
        &DesktopSoundboardState::isReplayLit);
    _random = new ActionButton(this, {Colors::randomTop, Colors::randomBottom}, QStringLiteral("shuffle"),
        &DesktopSoundboardState::isRandomLit);
    _replay->setAccessibleName(QStringLiteral("Replay"));
    _random->setAccessibleName(QStringLiteral("Random"));
    _replay->setToolTip(QStringLiteral("Replay the last clip (Enter)"));
    _random->setToolTip(QStringLiteral("Play a random clip (R)"));
    grid->addWidget(_replay, 0, 6);
    grid->addWidget(_random, 0, 7);
    // Tab goes as the eye reads: the first row (Page 1–3, Replay, Random), then the second.
    const QList<QWidget *> tabChain{
        _pages[0], _pages[1], _pages[2], _replay, _random, _pages[3], _pages[4], _pages[5], _pages[6]};
    for (qsizetype i = 1; i < tabChain.size(); ++i)
        setTabOrder(tabChain[i - 1], tabChain[i]);
    for (int column = 0; column < 8; ++column)
        grid->setColumnStretch(column, 1);
    connect(_replay, &FaceButton::clicked, this, [this] {
        if (_state)
            _state->_replayCurrentClip();
    });
    connect(_random, &FaceButton::clicked, this, [this] {
        if (_state)
            _state->_playRandomClip();
    });

    connect(state, &DesktopSoundboardState::changed, this, &PageBar::_rebuild);
    connect(state->pulseController(), &AnimationController::valueChanged, this, &PageBar::_onPulse);
    connect(state->flashController(), &AnimationController::valueChanged, this, &PageBar::_onFlash);
    _rebuild();
}

void PageBar::setRowHeight(int height)
{
    height = qBound(minimumRowHeight, height, rowHeight);
    for (FaceButton *button : std::as_const(_pages))
        button->setFixedHeight(height);
    _replay->setFixedHeight(height);
    _random->setFixedHeight(height);
}

DesktopSoundboardState::PageButtonLook PageBar::pageLook(int slot) const
{
    return _state ? _state->pageButtonLook(slot) : DesktopSoundboardState::PageButtonLook::Missing;
}

Colors::Face PageBar::pageFace(int slot) const
{
    using Look = DesktopSoundboardState::PageButtonLook;
    switch (pageLook(slot)) {
    case Look::RandomPlaying: {
        const double t = _state->pageButtonWhiteness(slot);
        return {Colors::towardsWhite(Colors::pageTop, t), Colors::towardsWhite(Colors::pageBottom, t)};
    }
    case Look::Active:
        return {Colors::pageActiveTop, Colors::pageActiveBottom};
    case Look::Available:
        return {Colors::pageTop, Colors::pageBottom};
    case Look::Missing:
        break;
    }
    return {Colors::pageMissingTop, Colors::pageMissingBottom};
}

bool PageBar::isLit(bool (DesktopSoundboardState::*rule)() const) const
{
    return _state && (_state.data()->*rule)();
}

int PageBar::labelSizeFor(const QRect &face, const QFont &font)
{
    // Never larger than at the default window; smaller where the face leaves no margin
    // around the text (a low window) or is narrow.
    QFont probe = font;
    for (int size = labelPixelSize; size > minimumLabelPixelSize; --size) {
        probe.setPixelSize(size);
        const QFontMetrics metrics(probe);
        if (metrics.height() <= face.height() * 0.6
            && metrics.horizontalAdvance(QStringLiteral("Page 7")) <= face.width() - 12)
            return size;
    }
    return minimumLabelPixelSize;
}

int PageBar::iconSideFor(const QRect &face)
{
    // A share of the face, but never below legible, and inside the face.
    const int shared = int(qMin(face.width(), face.height()) * iconShare);
    return qMax(1, qMin(qMax(shared, minimumIconSide), qMin(face.width(), face.height()) - 4));
}

double PageBar::actionWhiteness(bool lit) const
{
    if (!lit || !_state)
        return 0;
    return Colors::playingWhiteness(
        _state->isFlashing(), _state->flashController()->value(), _state->pulseController()->value());
}

Colors::Face PageBar::actionFace(Colors::Face normal, bool lit) const
{
    if (!lit || !_state)
        return normal;
    return Colors::playingFace(
        normal, _state->isFlashing(), _state->flashController()->value(), _state->pulseController()->value());
}

void PageBar::_rebuild()
{
    if (!_state)
        return;
    // Position reports rebuild the board 20 times a second; repaint only on a new look.
    const Shown now{_state->pageCount(), _state->currentPage(), _state->isPlaying(), _state->lastTrigger(),
        _state->playingPage(), _state->isFlashing()};
    if (_shown && *_shown == now)
        return;
    _shown = now;
    QAccessible::State current;
    current.checked = true;
    for (int slot = 0; slot < pageButtonCount; ++slot) {
        _pages[slot]->setClickable(_state->isPageShown(slot));
        // Tab skips a button without a page.
        _pages[slot]->setFocusPolicy(_state->isPageShown(slot) ? Qt::TabFocus : Qt::NoFocus);
        _pages[slot]->notifyAccessibleState(current);
        _pages[slot]->update();
    }
    _replay->update();
    _random->update();
}

void PageBar::_onPulse()
{
    for (int slot = 0; slot < pageButtonCount; ++slot)
        if (pageLook(slot) == DesktopSoundboardState::PageButtonLook::RandomPlaying)
            _pages[slot]->update();
    _onFlash();
}

void PageBar::_onFlash()
{
    if (!_state)
        return;
    if (_state->isReplayLit())
        _replay->update();
    if (_state->isRandomLit())
        _random->update();
}

} // namespace blorp
