#pragma once

#include "core/dialogs.h"

#include <QCursor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QButtonGroup;

namespace lodestave {

// Group captions standing on the frame's top line, as the windows were drawn.
extern const QString kGroupBoxStyle;

// The folder of the program's executable, where the optional skin and pointer files are looked up.
QString programFolder();

// Moves the window so that its outer frame is centred on the primary screen; a window larger than the screen
// gets negative coordinates.
void CentreOnScreen(QWidget* window);
// Button captions in the window's face at 11.25 pt; Enter presses the button that has the focus.
void prepareButtons(QWidget* window);
// Tab reaches a group of option buttons at its selected choice only; the arrows move within the group.
void tabToSelectedChoice(QButtonGroup* group);
// Gives the window and its option buttons, check boxes, groups and labels the button-face colour.
void UseSystemColours(QWidget* window);
// When program folder + "/x/o.cjs" exists, gives the connection window the system colours and applies the
// file as a Qt style sheet.
void ApplySkin(QWidget* connectionWindow, const QString& folder = programFolder());
// True when the path's modification time can be read.
bool FileExists(const QString& path);
// A pointer image loaded from an icon or cursor file; none when the file is missing or unreadable.
std::optional<QCursor> cursorFromFile(const QString& path);

// The pointer setting of one window: default, arrow, busy or custom, applying to the window and its controls.
class WindowPointer {
  public:
    explicit WindowPointer(QWidget* window) : window_(window) {}
    ~WindowPointer();

    // Loads program folder + "/HAND-M.CUR" as the custom image when the file exists.
    void loadHandCursor(const QString& folder = programFolder());
    void set(Pointer pointer);
    Pointer current() const { return current_; }
    // The hover rule: any pointer but the busy one is replaced.
    void hover(Pointer pointer) {
        if (current_ != Pointer::Busy) {
            set(pointer);
        }
    }
    QCursor customCursor() const;

  private:
    QPointer<QWidget> window_;
    Pointer current_ = Pointer::Default;
    std::optional<QCursor> custom_;
};

// Runs the hover rule of a window when the mouse moves over the named controls.
class HoverRules : public QObject {
  public:
    explicit HoverRules(WindowPointer& pointer, QObject* parent = nullptr)
        : QObject(parent), pointer_(pointer) {}
    // The pointer this widget asks for when the mouse moves over it.
    void add(QWidget* widget, Pointer pointer);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    WindowPointer& pointer_;
    QHash<QObject*, Pointer> rules_;
};

}  // namespace lodestave
