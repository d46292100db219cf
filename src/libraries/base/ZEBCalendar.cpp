#include "libraries/base/ZEBCalendar.h"

namespace Calendar {

QDateTime endOfDay(const QDateTime &date)
{
    const QDate nextDay = date.addSecs(86400).toLocalTime().date();
    return nextDay.startOfDay(Qt::LocalTime).addMSecs(-1);
}

} // namespace Calendar
