#include "accessibilityfactory.h"

#include "accessibleform.h"
#include "accessibleformclient.h"
#include "accessiblelabel.h"
#include "formclient.h"
#include "tform.h"
#include "tlabel.h"

#include <QAccessible>

namespace {

// Qt asks with each class name of the object's class chain, most derived first.
QAccessibleInterface *controlsInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("TLabel"))
        return new AccessibleLabel(static_cast<TLabel *>(object));
    if (className == QLatin1String("TForm"))
        return new AccessibleForm(static_cast<TForm *>(object));
    if (className == QLatin1String("FormClient"))
        return new AccessibleFormClient(static_cast<FormClient *>(object));
    return nullptr;
}

} // namespace

void installControlsAccessibility()
{
    // installFactory keeps one entry per factory however often it is called.
    static const bool installed = [] {
        QAccessible::installFactory(controlsInterface);
        return true;
    }();
    Q_UNUSED(installed);
}
