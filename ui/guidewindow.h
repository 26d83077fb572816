#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

// The user guide (bundled with the program), in the interface's language.
class GuideWindow : public QWidget {
    Q_OBJECT
public:
    explicit GuideWindow(bool english, QWidget *parent = nullptr);

    // The guide's half in that language, without its pictures (they live
    // beside the source, not in the program).
    static QString GuideText(bool english);

private:
    QTextBrowser *m_browser = nullptr;
};
