#include "ZarniGatewayCore.h"

#include "XLog.h"

// Posted messages, on the message centre's thread.

int ZarniGatewayCore::OnPostMessage(int message, void* p1, void*)
{
    // No entry lock: posted messages never overlap, and most of them
    // publish, which waits for the MQTT library, whose callback thread may
    // be waiting for that lock.
    switch (message) {
    case kMsgStartAppMode:
        StartAppMode();
        return 0;
    case kMsgStartDevice:
        XLOG_INFO("ZarniGatewayCore start connect to server with thread %lu",
                  static_cast<unsigned long>(pthread_self()));
        [[fallthrough]];
    case kMsgStartDeviceAgain:
        if (StartDevice() != 0) {
            PostMessageDelay(kMsgStartDeviceAgain, kStartRetryMs);
        }
        return 0;
    case kMsgConnecting:
        if (!online_) {
            SendGatewayEvent(kGwEventConnecting, GetMacHex(), true);
        }
        return 0;
    case kMsgOnline:
        SendGatewayEvent(kGwEventOnline, GetMacHex(), true);
        SendSceneStatus(1);
        ReportQRcodeOnOff(-1);
        return 0;
    case kMsgDisconnected:
        SendGatewayEvent(kGwEventDisconnected, GetMacHex(), true);
        SendSceneStatus(0);
        return 0;
    case kMsgOptEvent:
        XLOG_INFO("ZarniGatewayCore optevent with thread %lu", static_cast<unsigned long>(pthread_self()));
        if (IZarniGatewayCallback* app = app_callback_.load()) {
            app->OnGatewayOptEvent(static_cast<int>(reinterpret_cast<intptr_t>(p1)));
        }
        return 0;
    case kMsgActivateAgain:
        activation_retry_pending_ = false;
        if (GetDeviceID() > 0) {
            return 0;
        }
        XLOG_INFO("ZarniGatewayCore not activated, activate device again...");
        DeviceActivation();
        // Until an identifier arrives, whatever became of this attempt.
        ScheduleActivationRetry();
        return 0;
    case kMsgOnlineAgain:
        if (online_) {
            return 0;
        }
        XLOG_INFO("ZarniGatewayCore online fail, device try online again...");
        DeviceConnectCM();
        return 0;
    case kMsgSubDeviceActivateAgain:
    case kMsgSubDeviceOnlineAgain:
        OnSubDeviceMessage(message, p1);
        return 0;
    case kMsgPrepareSubDeviceTopic:
        OnPrepareSubDeviceTopic(p1);
        return 0;
    default:
        return 0;
    }
}
