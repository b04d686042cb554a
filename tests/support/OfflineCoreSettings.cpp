/*
 * Puts the four offline settings into the process-wide Property instance, where they stay for any
 * later code of the same process that reads them.
 */
#include "OfflineCoreSettings.h"

#include "Property.h"
#include "SettingKeys.h"

void UseOfflineCoreSettings(const std::string& db_dir, int cloud_port)
{
    Property* property = Property::GetInstance();
    property->SetProperty(PropertyKey::kDbPath, db_dir);
    property->SetProperty(PropertyKey::kDownTemplate, 0);
    property->SetProperty(PropertyKey::kCmHost, "127.0.0.1");
    property->SetProperty(PropertyKey::kCmPort, cloud_port);
}
