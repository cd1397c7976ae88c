// What the payroll workbook and the payroll register share: the download of
// a workbook built in memory. Include from their .cpp files only (it brings
// xlsxwriter.h).
#pragma once

#include <functional>

#include "api/db/error.h"
#include "api/xlsx/xlsx_writer.h"
#include "api/services/serve.h"

namespace tolva::services::payroll_xlsx {

// The workbook that `fill` writes, answered as payroll_<Unix seconds>.xlsx.
// An error of fill is answered as its text; a file that cannot be written is
// a storage fault (logged, not shown).
db::Result<crud::Download> Download(const std::function<helpers::XlsxStatus(lxw_workbook*)>& fill);

}  // namespace tolva::services::payroll_xlsx
