#pragma once

#include "ZEBTestHttpServer.h"

// Pages that say what the app cannot take as they stand; any website may
// serve them. Each is a page, and must be judged one.
namespace ZEBUnrulyPages {

// A title of 5,000 characters.
inline ZEBTestHttpResponse longTitle()
{
    return ZEBTestHttpResponse::html("<html><head><title>" + QByteArray(5000, 'x') + "</title></head><body></body></html>");
}

// "Quarterly Report" with control characters between its letters.
inline ZEBTestHttpResponse controlTitle()
{
    return ZEBTestHttpResponse::html("<html><head><title>Q\x01" "u\x02" "a\x1b" "r\x7f" "t\xc2\x85" "erly\x0b"
                                     "Report</title></head><body></body></html>");
}

// A page titled "Made Here" whose script makes a file and offers it as a
// download of a blob: link, which only a browser showing the page can give.
inline ZEBTestHttpResponse madeHere()
{
    return ZEBTestHttpResponse::html("<html><head><title>Made Here</title></head><body><script>"
                                     "var a = document.createElement('a');"
                                     "a.href = URL.createObjectURL(new Blob(['made here'], "
                                     "{type: 'application/octet-stream'}));"
                                     "a.download = 'made.bin'; document.body.appendChild(a); a.click();"
                                     "</script></body></html>");
}

} // namespace ZEBUnrulyPages
