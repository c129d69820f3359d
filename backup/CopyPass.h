#pragma once

#include <string>

#include "backup/ProgressView.h"
#include "backup/RunTotals.h"
#include "host/HostServices.h"

namespace merovel {

// Copies every file of Origen that is missing at cDestino or whose
// modification time differs; one folder level only.
void procesa(HostServices& host, ProgressView& view, RunTotals& totals,
             const std::wstring& Origen, const std::wstring& cDestino);

}  // namespace merovel
