// Spreadsheets, what this folder offers:
//   xlsx.h          a small reader of uploaded workbooks: sheets, cells with
//                   their raw values and their shown text (zip bombs refused)
//   xlsx_format.h   number-format codes as a spreadsheet applies them
//   excel.h         the import helpers: the first sheet's rows keyed by their
//                   header titles, and the answer every import gives
//   xlsx_writer.h   workbooks written with libxlsxwriter and answered from
//                   memory; it brings xlsxwriter.h, so only the files that
//                   write workbooks include it (not gathered here)
// Include the header you need; this one only gathers the readers.
#pragma once

#include "api/xlsx/excel.h"
#include "api/xlsx/xlsx.h"
#include "api/xlsx/xlsx_format.h"
