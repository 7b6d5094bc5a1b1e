#pragma once

#include <QDateTime>
#include <QString>

class QSettings;

// The file names that the analysis window proposes and accepts for an image
// export, and the remembered export folder (settings key "img_save_dir").
namespace Lumo::ExportPaths {

// The remembered folder, when it still names an existing folder. A key that
// holds anything else is removed; an absent key stays absent.
QString savedFolder(QSettings &settings);

// Remembers the absolute folder that holds the chosen file.
void rememberFolder(QSettings &settings, const QString &fileName);

// prefix + "MM_dd_yy_hh" + ".png", joined to the folder with "/" when a
// folder is known.
QString defaultFileName(const QString &folder, const QString &prefix, const QDateTime &now);

// Appends "png" (after a "." when the name lacks one at its end) unless the
// name already ends with ".png"; the comparison is case-sensitive.
QString withPngSuffix(const QString &fileName);

// Whether the file that the suffix rule makes of the save dialog's answer
// has to be confirmed before it is replaced: it exists, and the dialog
// asked about the answer only, which names another file.
bool needsReplaceQuestion(const QString &answer);

} // namespace Lumo::ExportPaths
