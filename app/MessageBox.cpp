#include "MessageBox.h"

#include <QMessageBox>

void TQtDialogs::Information(QWidget* Parent, const QString& Caption, const QString& Text)
{
    QMessageBox::information(Parent, Caption, Text);
}
