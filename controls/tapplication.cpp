#include "tapplication.h"

#include <QFileInfo>
#include <QMessageBox>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowException(ErrorText(error));
    }
    return false;
}

QString TApplication::Title() const
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    name = name.section(QLatin1Char('.'), 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

QString TApplication::ErrorText(const std::exception &error)
{
    QString text = QString::fromLocal8Bit(error.what());
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    return text;
}

void TApplication::ShowException(const QString &text)
{
    QMessageBox::critical(nullptr, Title(), text);
}
