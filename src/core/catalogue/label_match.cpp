#include "core/catalogue/label_match.h"

namespace blorp::LabelMatch {

QString folded(const QString &text)
{
    // Canonical decomposition puts each accent after its letter as a combining mark, which
    // is then left out ("é" → "e" + U+0301).
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    bool gap = false;
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        if (c.isSpace() || c == u'-' || c == u'_') {
            gap = !out.isEmpty();
            continue;
        }
        if (gap) {
            out += u' ';
            gap = false;
        }
        out += c;
    }
    // Case folding after the decomposition, so "ß" and the like compare as their folded forms.
    return out.toCaseFolded();
}

bool matches(const QString &label, const QString &query)
{
    const QString wanted = folded(query);
    return wanted.isEmpty() || folded(label).contains(wanted);
}

} // namespace blorp::LabelMatch
