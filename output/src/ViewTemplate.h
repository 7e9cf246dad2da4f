#pragma once
// The view page's HTML, style and script, taken from output/view/ at build time.

namespace plovex::render {

extern const char* const kViewPageHtml;
extern const char* const kViewPageCss;
extern const char* const kViewPageJs;
extern const char* const kLivePageHtml;
extern const char* const kLivePageJs;

}  // namespace plovex::render
