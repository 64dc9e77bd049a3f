// Instance 0's service_connect and service_disconnect: the connections of this simulator out
// to other debug servers.
#include "dbgsrv/global_instance.h"

#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/service_client.h"

namespace oniv {
namespace r0master {

namespace {
constexpr U64JsonMemberKey kHostname = U64JsonMemberKey::make("hostname");
constexpr U64JsonMemberKey kPort = U64JsonMemberKey::make("port");

const char kServiceConnectInfo[] =
    "{\"description\":\"Connects to a local or remote Oniv service server.\",\"args\":{\"hostname\":{"
    "\"description\":\"Hostname of OnivService to connect to.\",\"type\":\"String\"},\"port\":{\"description\":"
    "\"Port of OnivService to connect to.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_already_connected\","
    "\"E_unknown_hostname\",\"E_socket_error\",\"E_not_compatible\",\"E_connection_refused\",\"E_timeout\"],"
    "\"retval\":{\"description\":\"Function does not return a value.\",\"type\":\"Null\"}}";
const char kServiceDisconnectInfo[] =
    "{\"description\":\"Disconnects from an already connected Oniv service server.\",\"args\":{\"hostname\":{"
    "\"description\":\"Hostname of the service to disconnect from.\",\"type\":\"String\"},\"port\":{"
    "\"description\":\"Port of the service to disconnect from.\",\"type\":\"NumberU64\"}},\"errors\":["
    "\"E_socket_error\",\"E_not_connected\"],\"retval\":{\"description\":\"Function does not return a value.\","
    "\"type\":\"Null\"}}";
const char kOwnerType[] = "OnivGlobalInstance";
} // namespace

// Each registration pairs the name that clients call with its handler and with the JSON text
// describing its arguments and errors. The decoder is given this, so the instance has to stay
// alive as long as the decoder can call into it.
void OnivGlobalInstance::registerServiceClientFunctions() {
    decoder_.registerFunction(this, "service_connect", &OnivGlobalInstance::service_connect, kServiceConnectInfo,
                              kOwnerType);
    decoder_.registerFunction(this, "service_disconnect", &OnivGlobalInstance::service_disconnect,
                              kServiceDisconnectInfo, kOwnerType);
}

void OnivGlobalInstance::service_connect(OnivReceivedRequest& request) {
    std::string host;
    uint64_t port = 0;
    // The client is made by the first call whatever its arguments, and stays.
    impl::OnivServiceClient* client = nullptr;
    try {
        // The lock covers the test and the creation together, so two calls at once cannot both
        // build a client. It ends with this block: the connection attempt below runs without it,
        // and the plain pointer stays usable because neither function here resets serviceClient_.
        std::lock_guard<std::mutex> lock(serviceClientMutex_);
        if (!serviceClient_) serviceClient_.reset(new impl::OnivServiceClient(this));
        client = serviceClient_.get();
    } catch (const OnivErrorException& e) {
        return refuse(request, e.getErrorCode(), e.getMessage());
    } catch (...) {
        return refuse(request, E_internal_error, "Error connecting to OnivService");
    }
    // These reads sit outside both try blocks, so an exception they throw leaves the function
    // instead of turning into the generic refusal. By then the client already exists.
    request.getMandatoryArgString(kHostname, host);
    request.getMandatoryArgU64(kPort, port);
    // connectService is given a 16-bit port. Without this test the cast below would wrap and turn
    // 65537 into port 1.
    if (port > 0xFFFF) return refuse(request, E_data_size_error, "Port is too large");
    int32_t rc = E_ok;
    try {
        std::string errorAnswer;
        rc = client->connectService(host, uint16_t(port), 1000, errorAnswer);
    } catch (const OnivErrorException& e) {
        return refuse(request, e.getErrorCode(), e.getMessage());
    } catch (...) {
        return refuse(request, E_internal_error, "Error connecting to OnivService");
    }
    // Failure arrives in two ways: as an exception, caught above, or as a return code other than
    // E_ok, which goes back to the requester unchanged.
    if (rc != E_ok) return refuse(request, rc, "Failed to connect to OnivService");
    answer(request, request.setResponseVoid());
}

void OnivGlobalInstance::service_disconnect(OnivReceivedRequest& request) {
    std::string host;
    uint64_t port = 0;
    request.getMandatoryArgString(kHostname, host);
    request.getMandatoryArgU64(kPort, port);
    int32_t rc;
    {
        // Here the lock is held through the disconnect itself and released at the end of the
        // block, before the answer is sent. If no client has been created yet, the request is
        // refused and not answered as a success.
        std::lock_guard<std::mutex> lock(serviceClientMutex_);
        if (!serviceClient_)
            return refuse(request, E_internal_error, "Cannot disconnect Oniv Client.Oniv client not created");
        rc = serviceClient_->disconnectService(host, uint16_t(port & 0xFFFF));
    }
    if (rc != E_ok) return refuse(request, rc, "Failed to disconnect from OnivService.");
    answer(request, request.setResponseVoid());
}

} // namespace r0master
} // namespace oniv
