#include "OfflineCoreSettings.h"

#include "Property.h"

void UseOfflineCoreSettings(const std::string& db_dir, int cloud_port)
{
    Property* property = Property::GetInstance();
    property->SetProperty("db.path", db_dir);
    property->SetProperty("gateway.downtemplate", 0);
    property->SetProperty("cm.host", "127.0.0.1");
    property->SetProperty("cm.port", cloud_port);
}
