#include "libraries/base/ZEBCalendar.h"

namespace Calendar {

QDateTime endOfDay(const QDateTime &date)
{
    // A day is not always 86,400 s long: count in days of the calendar.
    const QDate nextDay = date.toLocalTime().date().addDays(1);
    return nextDay.startOfDay(Qt::LocalTime).addMSecs(-1);
}

} // namespace Calendar
