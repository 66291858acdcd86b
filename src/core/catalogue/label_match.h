#pragma once

#include <QString>

namespace blorp {

// How a typed query finds clips by their labels: letters without their accents and case,
// and any run of spaces, "-" and "_" (as file names have them) as one space. "cafe" finds
// "Café chatter", "part two" finds "Part   Two" and "part_two". The phone page's search
// (remote_page_html.h) folds the same way.
namespace LabelMatch {

// The folded form that is compared: accents dropped, case folded, separators as single
// spaces, none at either end.
QString folded(const QString &text);

// True when the folded query is part of the folded label; an empty query matches every label.
bool matches(const QString &label, const QString &query);

} // namespace LabelMatch

} // namespace blorp
