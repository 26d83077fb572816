#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Watches for real message boxes while a test drives a widget: every box that
// shows up is recorded and answered by pressing one of its buttons, so the
// modal loop it runs returns. Answers are used in the order given, either a
// standard button or the text of a button (for boxes with buttons of their
// own, such as "是" / "否"); a box without the button asked for is closed as
// by its window's close button, and a box beyond the answers gets OK.
class MessageBoxWatcher : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // Every button's text and role, in the box's order.
        QStringList buttonTexts;
        QList<QMessageBox::ButtonRole> buttonRoles;
        bool hasParent = false;
        // What Enter presses; NoButton when the box has no default.
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        // The default button's text, for boxes with buttons of their own.
        QString defaultText;
    };

    explicit MessageBoxWatcher(QObject *parent = nullptr);

    void Answer(QMessageBox::StandardButton button) { m_answers.append(Reply{button, QString()}); }
    void Answer(const QString &buttonText) { m_answers.append(Reply{QMessageBox::NoButton, buttonText}); }
    [[nodiscard]] const QList<Box> &Boxes() const { return m_boxes; }
    // "title|text" of every box seen, for compact comparisons.
    [[nodiscard]] QStringList Summary() const;
    void Clear();

private:
    struct Reply {
        QMessageBox::StandardButton button; // NoButton: by text
        QString text;
    };

    void Poll();
    static void Press(QMessageBox *box, const Reply &reply);

    QTimer m_timer;
    QList<Reply> m_answers;
    QList<Box> m_boxes;
};
