/*
 * Helpers for window appearance: centring on the primary screen, button fonts and Tab focus, the
 * button-face colour, an optional style-sheet skin, and pointer handling. WindowPointer keeps one
 * window's pointer state and pairs each switch into Busy with one application-wide override
 * cursor, popped on leaving Busy or on destruction. HoverRules filters mouse moves on registered
 * widgets and passes the matching pointer to WindowPointer::hover. CentreOnScreen centres at once
 * and, for a window not yet shown, adds a one-shot filter child that centres again once the frame
 * geometry differs from the client geometry.
 */
#include "ui/appearance.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace lodestave {

const QString kGroupBoxStyle = QStringLiteral(
    "QGroupBox { border: 1px solid palette(mid); border-radius: 3px; margin-top: 7px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; padding: 0 2px; "
    "}");

QString programFolder() {
    return QCoreApplication::applicationDirPath();
}

namespace {

void centreFrame(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect area = screen->geometry();
    const QRect frame = window->frameGeometry();
    // Offsets are computed in doubles and rounded: a 1920-wide screen and a 500-wide frame give
    // left 710, and area.left() shifts the result onto a screen that does not start at zero.
    const double left = (area.width() - frame.width()) / 2.0;
    const double top = (area.height() - frame.height()) / 2.0;
    window->move(area.left() + qRound(left), area.top() + qRound(top));
}

// A window's frame is known only once the window manager has framed it: then it is centred once more.
class CentreWhenFramed : public QObject {
  public:
    // CentreOnScreen looks for a direct child of this name, so repeated calls before framing add
    // only one filter.
    static inline const QString kName = QStringLiteral("centreWhenFramed");

    explicit CentreWhenFramed(QWidget* window) : QObject(window) {
        setObjectName(kName);
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        if ((event->type() == QEvent::Move || event->type() == QEvent::Show) &&
            window->frameGeometry() != window->geometry()) {
            window->removeEventFilter(this);
            // deleteLater because this object is still inside its own eventFilter; the filter is
            // removed first so no further event reaches it.
            deleteLater();
            centreFrame(window);
        }
        return false;
    }
};

}  // namespace

void CentreOnScreen(QWidget* window) {
    centreFrame(window);
    // A created, visible window already has its frame, so the immediate centring is enough.
    if (!window->testAttribute(Qt::WA_WState_Created) || !window->isVisible()) {
        if (!window->findChild<QObject*>(CentreWhenFramed::kName, Qt::FindDirectChildrenOnly)) {
            new CentreWhenFramed(window);
        }
    }
}

void prepareButtons(QWidget* window) {
    QFont font = window->font();
    font.setPointSizeF(11.25);
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        button->setFont(font);
        button->setAutoDefault(true);
    }
}

void tabToSelectedChoice(QButtonGroup* group) {
    const auto follow = [group] {
        for (QAbstractButton* button : group->buttons()) {
            // Only the checked button takes Tab focus; the others get focus only by click, and
            // each toggle reruns this so the Tab stop follows the choice.
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        }
    };
    follow();
    QObject::connect(group, &QButtonGroup::buttonToggled, group, follow);
}

namespace {

// Static controls paint no background of their own, so the colour reaches them through the window and the
// groups they stand in.
void paintButtonFace(QWidget* widget, const QColor& colour, bool fill) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(fill);
}

}  // namespace

void UseSystemColours(QWidget* window) {
    const QColor face = QApplication::palette().color(QPalette::Button);
    paintButtonFace(window, face, true);
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (qobject_cast<QRadioButton*>(child) || qobject_cast<QCheckBox*>(child) ||
            qobject_cast<QGroupBox*>(child) || qobject_cast<QLabel*>(child)) {
            paintButtonFace(child, face, false);
        }
    }
}

void ApplySkin(QWidget* connectionWindow, const QString& folder) {
    // A plain lookup of the one name: a hidden file does not count.
    const QFileInfo skin(folder + QStringLiteral("/x/o.cjs"));
    if (!skin.isFile() || skin.isHidden()) {
        return;
    }
    // The colours are set even when the file then cannot be opened, in which case no style sheet
    // is applied.
    UseSystemColours(connectionWindow);
    QFile file(skin.filePath());
    if (file.open(QIODevice::ReadOnly)) {
        connectionWindow->setStyleSheet(QString::fromUtf8(file.readAll()));
    }
}

bool FileExists(const QString& path) {
    const QFileInfo info(path);
    // A path whose modification time is invalid counts as missing even though QFileInfo finds it.
    return info.exists() && info.lastModified().isValid();
}

WindowPointer::~WindowPointer() {
    // Override cursors stack in Qt; set pushes one on entering Busy, so only a pointer still Busy
    // pops it here.
    if (current_ == Pointer::Busy) {
        QApplication::restoreOverrideCursor();
    }
}

std::optional<QCursor> cursorFromFile(const QString& path) {
    if (!FileExists(path)) {
        return std::nullopt;
    }
    const QPixmap image(path);
    if (image.isNull()) {
        return std::nullopt;
    }
    return QCursor(image);
}

void WindowPointer::loadHandCursor(const QString& folder) {
    // A missing or undecodable file keeps the earlier custom image, or none, and customCursor then
    // falls back to the pointing hand.
    if (auto cursor = cursorFromFile(folder + QStringLiteral("/HAND-M.CUR"))) {
        custom_ = std::move(cursor);
    }
}

QCursor WindowPointer::customCursor() const {
    return custom_.value_or(QCursor(Qt::PointingHandCursor));
}

void WindowPointer::set(Pointer pointer) {
    // Returning on an unchanged pointer keeps the push and pop of the override cursor paired: two
    // set(Busy) calls push once.
    if (pointer == current_) {
        return;
    }
    // The hourglass shows over every window while a long operation runs.
    if (current_ == Pointer::Busy) {
        QApplication::restoreOverrideCursor();
    }
    if (pointer == Pointer::Busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    current_ = pointer;
    // The state is updated even after the window is gone, since QPointer nulls itself, so the
    // destructor still restores a pending override.
    if (!window_) {
        return;
    }
    switch (pointer) {
        case Pointer::Default:
            window_->unsetCursor();
            break;
        case Pointer::Custom:
            window_->setCursor(customCursor());
            break;
        case Pointer::Busy:
            break;
    }
}

void HoverRules::add(QWidget* widget, Pointer pointer) {
    // Moves without a pressed button reach a widget only with tracking on; a scroll area's moves reach its
    // viewport.
    QList<QWidget*> targets{widget};
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
        targets.append(area->viewport());
    }
    for (QWidget* target : targets) {
        target->setMouseTracking(true);
        target->installEventFilter(this);
        rules_.insert(target, pointer);
    }
}

bool HoverRules::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        const auto rule = rules_.constFind(watched);
        // A move that a child ignored travels on to its parent; only the control under the pointer counts.
        const auto* widget = static_cast<QWidget*>(watched);
        const auto* move = static_cast<QMouseEvent*>(event);
        // childAt takes the move's position in the watched widget's coordinates; a null result
        // means no child lies under the pointer.
        if (rule != rules_.constEnd() && !widget->childAt(move->position().toPoint())) {
            pointer_.hover(*rule);
        }
    }
    // The base filter does not consume the event, so the widget still gets its move.
    return QObject::eventFilter(watched, event);
}

}  // namespace lodestave
