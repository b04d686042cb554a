/*
 * Constants and helpers for the gateway core's own source files: event kind numbers and the order
 * the listened events are kept in, two upgrade-info kinds, today's date as text, and the database
 * singleton.
 */
#pragma once

#include <string>

#include "CoreDatabase.h"
#include "ZarniCore_Utils.h"

// Shared by the source files of ZarniGatewayCore, and by nothing else.
namespace gateway_core_internal {

constexpr int kEventTemplate = 1;
constexpr int kEventDataPoints = 2;
constexpr int kEventFirmwareCheck = 3;
constexpr int kEventFirmwareReport = 4;
constexpr int kListenedEvents[] = {kEventTemplate, kEventFirmwareCheck, kEventFirmwareReport, kEventDataPoints};

constexpr int kUpgradeInfoAvailable = 1;
constexpr int kUpgradeInfoCurrent = 2;

inline std::string Today()
{
    std::string date;
    ZarniCore_Utils::GetCurrentDateString(date);
    return date;
}

inline CoreDatabase* Database() { return CoreDatabase::GetInstance(); }

} // namespace gateway_core_internal
