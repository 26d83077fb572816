#include "ui/guidewindow.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>

GuideWindow::GuideWindow(bool english, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("GuideWindow"));
    setWindowTitle(tr("用户指南"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(820, 640);
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("guideBrowser"));
    m_browser->setOpenExternalLinks(true);
    m_browser->setMarkdown(GuideText(english));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
}

QString GuideWindow::GuideText(bool english)
{
    QFile file(QStringLiteral(":/doc/USER-GUIDE.md"));
    if (!file.open(QIODevice::ReadOnly))
        return tr("找不到用户指南。");
    QString text = QString::fromUtf8(file.readAll());
    const int split = text.indexOf(QStringLiteral("\n## English"));
    if (split > 0)
        text = english ? text.mid(split + 1) : text.left(split);
    static const QRegularExpression picture(QStringLiteral("!\\[[^\\]]*\\]\\([^)]*\\)"));
    return text.remove(picture);
}
