// The AHCI SATA controller "AHCI_SATA": a 0x2000-byte register window (global registers, then
// 32 port sets of 0x80 bytes), a command engine that walks a port's command list inside the
// PxCI write, SATA disks on raw host images, DMA through "ahci_dma_m" cut at 4 KiB pages, and
// MSI vector 0 through the PCIe client port "client_s".
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gen/component_shell.h"
#include "mfw/event_source.h"
#include "mfw/trace_source.h"
#include "pcie/client_port.h"
#include "pv/bus_ports.h"
#include "pv/transaction_attributes.h"

namespace mfw {
class ComponentTrace;
class AsyncSignal;
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}
} // namespace mfw
namespace pv {
class BusSlave;
class BusMaster;
class RandomContextTransactionGenerator;
} // namespace pv

namespace ahci_ns {

constexpr uint32_t kPorts = 32;
constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kMaxSectors = 65536;
// Bytes of queued transfers a controller holds at once; a queued command beyond it is aborted.
constexpr uint64_t kMaxBytesInFlight = 64ull << 20;

// The global register offsets (values of the GHC_REGISTER fields).
enum class ghc_enum_t : uint32_t {
    CAP = 0, GHC = 4, IS = 8, PI = 12, VS = 16, CCC_CTL = 20, CCC_PORTS = 24, EM_LOC = 28, EM_CTL = 32,
    CAP2 = 36, BOHC = 40, ghc_enum_t_last = 41,
};
// The port register offsets (values of the PORTx_REGISTER fields).
enum class port_enum_t : uint32_t {
    PxCLB = 0, PxCLBU = 4, PxFB = 8, PxFBU = 12, PxIS = 16, PxIE = 20, PxCMD = 24, PxRESERVED = 28,
    PxTFD = 32, PxSIG = 36, PxSSTS = 40, PxSCTL = 44, PxSERR = 48, PxSACT = 52, PxCI = 56, PxSNTF = 60,
    PxFBS = 64, PxDEVSLP = 68, PxRESERVED_2 = 72, PxVS = 112, port_enum_t_last = 113,
};
// The port interrupts, each the position of its bit in PxIS and PxIE.
enum class port_intr_enum_t : uint32_t {
    DHRE_INTRRUPT = 0, PSE_INTRRUPT = 1, DSE_INTRRUPT = 2, SDBE_INTRRUPT = 3, UFE_INRTRUPT = 4,
    DPE_INRTRUPT = 5, PCE_INRTRUPT = 6, DMPE_INTRRUPT = 7, PRCE_INTRRUPT = 22, IPME_INTRRUPT = 23,
    OFE_INTRRUPT = 24, INFE_INTRRUPT = 26, IFE_INTRRUPT = 27, HBDE_INTRRUPT = 28, HBFE_INTRRUPT = 29,
    TFEE_INTRRUPT = 30, CPDE_INTRRUPT = 31,
};
// The SET FEATURES sub-command codes.
enum class sub_cmd_enum_t : uint32_t {
    ENABLE_VOLATILE_WRITE_CACHE = 0x02, SET_TRANSFER_MODE = 0x03, ENABLE_APM_FEATURE_SET = 0x05,
    ENABLE_PUIS_FEATURE_SET = 0x06, ENABLE_WR_VERIFY_FEATURE_SET = 0x0B, ENABLE_SATA_FEATURE_SET = 0x10,
    ENABLE_FREEFALL_FEATURE_SET = 0x41, SET_MAX_HOST_SECTOR_TIMES = 0x43, EXTENDED_POWER_CONDITIONS = 0x4A,
    DISABLE_READ_LOOK_AHEAD = 0x55, LONG_PHYSICAL_SECTOR_ERROR = 0x62, ENABLE_DISABLE_DSN = 0x63,
    DISABLE_REVERTING_POD = 0x66, DISABLE_VOLATILE_WRITE_CACHE = 0x82, DISABLE_APM_FEATURE_SET = 0x85,
    DISABLE_PUIS_FEATURE_SET = 0x86, DISABLE_WR_VERIFY_FEATURE_SET = 0x8B, DISABLE_SATA_FEATURE_SET = 0x90,
    ENABLE_READ_LOOK_AHEAD = 0xAA, DISABLE_FREEFALL_FEATURE_SET = 0xC1, ENABLE_DISABLE_SDR_FEATURE_SET = 0xC3,
    ENABLE_REVERTING_POD = 0xCC,
};
// The ATA command codes the controller names, in table order; CMD_ERROR marks a command FIS
// that is no host-to-device Register FIS.
enum class opcode_enum_t : uint32_t {
    ACCESSIBLE_MAX_ADDRESS_EXT = 0x78, CHECK_POWER_MODE = 0xE5, CONFIGURE_STREAM = 0x51,
    DATA_SET_MANAGEMENT = 0x06, DEVICE_RESET = 0x08, DOWNLOAD_MICROCODE = 0x92, DOWNLOAD_MICROCODE_DMA = 0x93,
    EXECUTE_DEVICE_DIAGNOSTIC = 0x90, FLUSH_CACHE = 0xE7, FLUSH_CACHE_EXT = 0xEA, IDENTIFY_DEVICE = 0xEC,
    IDENTIFY_PACKET_DEVICE = 0xA1, IDLE = 0xE3, IDLE_IMMEDIATE = 0xE1, NCQ_QUEUE_MANAGEMENT = 0x63,
    NOP = 0x00, PACKET = 0xA0, READ_BUFFER = 0xE4, READ_BUFFER_DMA = 0xE9, READ_DMA = 0xC8,
    READ_DMA_EXT = 0x25, READ_FPDMA_QUEUED = 0x60, READ_LOG_EXT = 0x2F, READ_LOG_DMA_EXT = 0x47,
    READ_MULTIPLE = 0xC4, READ_MULTIPLE_EXT = 0x29, READ_SECTORS = 0x20, READ_SECTORS_EXT = 0x24,
    READ_STREAM_DMA_EXT = 0x2A, READ_STREAM_EXT = 0x2B, READ_VERIFY_SECTORS = 0x40,
    READ_VERIFY_SECTORS_EXT = 0x42, RECEIVE_FPDMA_QUEUED = 0x65, REQUEST_SENSE_DATA_EXT = 0x0B,
    SECURITY_DISABLE_PASSWORD = 0xF6, SECURITY_ERASE_PREPARE = 0xF3, SECURITY_ERASE_UNIT = 0xF4,
    SECURITY_FREEZE_LOCK = 0xF5, SECURITY_SET_PASSWORD = 0xF1, SECURITY_UNLOCK = 0xF2,
    SEND_FPDMA_QUEUED = 0x64, SET_DATE_TIME_EXT = 0x77, SET_FEATURES = 0xEF, SET_MULTIPLE_MODE = 0xC6,
    SLEEP = 0xE6, SMART = 0xB0, STANDBY = 0xE2, STANDBY_IMMEDIATE = 0xE0, TRUSTED_NONDATA = 0x5B,
    TRUSTED_RECEIVE = 0x5C, TRUSTED_RECEIVE_DMA = 0x5D, TRUSTED_SEND = 0x5E, TRUSTED_SEND_DMA = 0x5F,
    WRITE_BUFFER = 0xE8, WRITE_BUFFER_DMA = 0xEB, WRITE_DMA = 0xCA, WRITE_DMA_EXT = 0x35,
    WRITE_DMA_FUA_EXT = 0x3D, WRITE_FPDMA_QUEUED = 0x61, WRITE_LOG_EXT = 0x3F, WRITE_LOG_DMA_EXT = 0x57,
    WRITE_MULTIPLE = 0xC5, WRITE_MULTIPLE_EXT = 0x39, WRITE_MULTIPLE_FUA_EXT = 0xCE, WRITE_SECTORS = 0x30,
    WRITE_SECTORS_EXT = 0x34, WRITE_STREAM_DMA_EXT = 0x3A, WRITE_STREAM_EXT = 0x3B,
    WRITE_UNCORRECTABLE_EXT = 0x45, CMD_ERROR = 0xFF,
};

// The ATA command name of a code, "<unknown>" when none; the rows in table order.
const char* commandName(uint32_t code);
struct CommandRow {
    uint32_t code;
    const char* name;
};
const std::vector<CommandRow>& commandRows();

// One trace source, described by its row of the trace table.
template <class Signature> class TraceSource : public trace_source_t<Signature> {
public:
    explicit TraceSource(int row) : row_(row) {}
    void defineFields() override;
    bool on() { return this->isActive() || this->isBypassActive(); }

private:
    int row_;
};
template <std::size_t N> using TraceBytes = mfw::size_and_pointer<N>;

// The sources, each its own class over its row: the register side, then the command, data and
// storage side.
struct ghc_read_trace_t : TraceSource<void(uint32_t, ghc_enum_t, uint32_t)> {
    ghc_read_trace_t() : TraceSource(0) {}
};
struct ghc_write_trace_t : TraceSource<void(uint32_t, ghc_enum_t, uint32_t)> {
    ghc_write_trace_t() : TraceSource(1) {}
};
struct port_read_trace_t : TraceSource<void(uint8_t, uint32_t, port_enum_t, uint32_t)> {
    port_read_trace_t() : TraceSource(2) {}
};
struct port_write_trace_t : TraceSource<void(uint8_t, uint32_t, port_enum_t, uint32_t)> {
    port_write_trace_t() : TraceSource(3) {}
};
struct invalid_register_access_trace_t : TraceSource<void(uint64_t, uint8_t)> {
    invalid_register_access_trace_t() : TraceSource(4) {}
};
struct invalid_access_width_trace_t : TraceSource<void(uint64_t, uint32_t, uint32_t)> {
    invalid_access_width_trace_t() : TraceSource(5) {}
};
struct msi_trace_t : TraceSource<void(uint32_t, uint32_t)> {
    msi_trace_t() : TraceSource(6) {}
};
struct cmd_slot_t : TraceSource<void(uint8_t, uint8_t)> {
    cmd_slot_t() : TraceSource(7) {}
};
struct data_read_t : TraceSource<void(uint8_t, uint64_t, TraceBytes<4096>)> {
    data_read_t() : TraceSource(8) {}
};
struct data_read_abort_t : TraceSource<void(uint8_t, uint64_t, bool, uint32_t)> {
    data_read_abort_t() : TraceSource(9) {}
};
struct data_write_t : TraceSource<void(uint8_t, uint64_t, TraceBytes<4096>)> {
    data_write_t() : TraceSource(10) {}
};
struct data_write_abort_t : TraceSource<void(uint8_t, uint64_t, bool, uint32_t)> {
    data_write_abort_t() : TraceSource(11) {}
};
struct fis_trace_t : TraceSource<void(uint8_t, TraceBytes<32>)> {
    fis_trace_t() : TraceSource(12) {}
};
struct prd_entry_trace_t : TraceSource<void(uint8_t, uint64_t, uint32_t, bool)> {
    prd_entry_trace_t() : TraceSource(13) {}
};
struct cfis_trace_t : TraceSource<void(uint8_t, TraceBytes<32>)> {
    cfis_trace_t() : TraceSource(14) {}
};
struct cmd_header_trace_t : TraceSource<void(uint8_t, uint64_t, uint16_t, uint32_t, bool, uint8_t)> {
    cmd_header_trace_t() : TraceSource(15) {}
};
struct port_interrupt_trace_t : TraceSource<void(uint8_t, port_intr_enum_t)> {
    port_interrupt_trace_t() : TraceSource(16) {}
};
struct cfis_parse_trace_t
    : TraceSource<void(uint8_t, uint64_t, uint32_t, uint16_t, uint16_t, uint8_t, opcode_enum_t)> {
    cfis_parse_trace_t() : TraceSource(17) {}
};
struct set_featutre_trace_t : TraceSource<void(uint8_t, sub_cmd_enum_t, uint16_t)> {
    set_featutre_trace_t() : TraceSource(18) {}
};
struct sata_bs_read_trace_t : TraceSource<void(uint32_t, uint64_t, uint64_t)> {
    sata_bs_read_trace_t() : TraceSource(19) {}
};
struct sata_bs_write_trace_t : TraceSource<void(uint32_t, uint64_t, uint64_t)> {
    sata_bs_write_trace_t() : TraceSource(20) {}
};
struct sata_bs_trim_trace_t : TraceSource<void(uint32_t, uint64_t, uint64_t)> {
    sata_bs_trim_trace_t() : TraceSource(21) {}
};
struct sata_bs_read_data_trace_t : TraceSource<void(uint32_t, uint64_t, TraceBytes<512>)> {
    sata_bs_read_data_trace_t() : TraceSource(22) {}
};
struct sata_bs_write_data_trace_t : TraceSource<void(uint32_t, uint64_t, TraceBytes<512>)> {
    sata_bs_write_data_trace_t() : TraceSource(23) {}
};
struct sata_bs_perf_trace_t : TraceSource<void(uint32_t, trace_fixed_length_string<80>)> {
    sata_bs_perf_trace_t() : TraceSource(24) {}
};

class AhciTrace {
public:
    template <std::size_t N> using Bytes = TraceBytes<N>;

    // Register side first, then the command side, in their listing orders.
    void registerWith(mfw::ComponentTrace& trace);

    ghc_read_trace_t ghcRead;
    ghc_write_trace_t ghcWrite;
    port_read_trace_t portRead;
    port_write_trace_t portWrite;
    invalid_register_access_trace_t invalidRegister;
    invalid_access_width_trace_t invalidWidth;
    msi_trace_t msi;
    cmd_slot_t cmdSlot;
    data_read_t dataRead;
    data_read_abort_t dataReadAbort;
    data_write_t dataWrite;
    data_write_abort_t dataWriteAbort;
    fis_trace_t fis;
    prd_entry_trace_t prdtEntry;
    cfis_trace_t cfis;
    cmd_header_trace_t header;
    port_interrupt_trace_t portInterrupt;
    cfis_parse_trace_t ataCommand;
    set_featutre_trace_t setFeature;
    sata_bs_read_trace_t bsRead;
    sata_bs_write_trace_t bsWrite;
    sata_bs_trim_trace_t bsTrim;
    sata_bs_read_data_trace_t bsReadData;
    sata_bs_write_data_trace_t bsWriteData;
    sata_bs_perf_trace_t bsPerf;

private:
    bool registered_ = false;
};

// A port's disk store as the worker sees it.
class BackendStorageIf {
public:
    virtual ~BackendStorageIf() = default;
    virtual bool open_image(const std::string& path) = 0;
    // With `deferred` (the worker), messages are appended there and no trace fires: the
    // simulation thread reports both at completion.
    virtual bool read_sectors(uint64_t lba, uint64_t count, uint8_t* buffer, std::string* deferred = nullptr) = 0;
    virtual bool write_sectors(uint64_t lba, uint64_t count, const uint8_t* buffer,
                               std::string* deferred = nullptr) = 0;
    virtual bool trim_sectors(uint64_t lba, uint64_t count) = 0;
    virtual uint64_t get_sector_count() const = 0;
};

// One disk image: opened in place read-write and locked exclusively, whole sectors only.
class BackendStorage final : public BackendStorageIf {
public:
    using Report = std::function<void(const std::string&)>;
    BackendStorage() = default;
    ~BackendStorage() override;
    BackendStorage(const BackendStorage&) = delete;
    BackendStorage& operator=(const BackendStorage&) = delete;

    void attach(int port, AhciTrace* trace, Report error);
    bool open_image(const std::string& path) override;
    uint64_t get_sector_count() const override { return sectors_; }
    // The worker's deferred messages and traces, on the simulation thread at completion.
    bool read_sectors(uint64_t lba, uint64_t count, uint8_t* buffer, std::string* deferred = nullptr) override;
    bool write_sectors(uint64_t lba, uint64_t count, const uint8_t* buffer,
                       std::string* deferred = nullptr) override;
    void traced(bool write, uint64_t lba, uint64_t count, const uint8_t* buffer);
    bool trim_sectors(uint64_t lba, uint64_t count) override;

private:
    bool check(const char* op, uint64_t lba, uint64_t count, const void* buffer, const char* bufferWord,
               std::string* deferred = nullptr);
    void close();
    void update_performance();

    std::mutex lock_; // one store call at a time (simulation thread and worker)
    std::string path_;
    int fd_ = -1;
    uint64_t sectors_ = 0;
    bool initialised_ = false;
    int port_ = 0;
    AhciTrace* trace_ = nullptr;
    Report error_;
    uint64_t intervalStart_ = 0, bytesRead_ = 0, bytesWritten_ = 0;
};

class ahci_sata_t;
class command_engine_t;

struct cmd_header_t {
    uint8_t raw[32] = {};
    uint64_t tableBase = 0;
    uint32_t prdLength = 0;
    uint32_t prdByteCount = 0;
    uint8_t write = 0;
    uint8_t cfisLength = 0; // DWORDs, at most 8
    uint64_t address = 0;
};

struct fis_t {
    uint8_t bytes[32] = {};
    uint32_t length = 0;
};

// A queued transfer handed to the worker: kind 0 read, 1 write; it keeps its own header.
struct xfer_request_t {
    int kind = 0;
    uint64_t lba = 0;
    uint32_t count = 0;
    uint32_t slot = 0;
    cmd_header_t header;
    std::vector<uint8_t> buffer;
    bool ok = true;
    std::string messages; // the store's, produced on the worker, reported on completion
};

class data_xfer_t;

// A port's host worker: performs the image accesses of queued transfers one at a time, oldest
// first, and hands each finished one to the port's data-transfer runnable (dropped without one).
// It touches only the store; results travel back with the request.
class sata_worker_thread_t {
public:
    sata_worker_thread_t(data_xfer_t* runnable, BackendStorageIf& store) : runnable_(runnable), store_(store) {}
    ~sata_worker_thread_t(); // stops and joins; requests still queued are freed
    sata_worker_thread_t(const sata_worker_thread_t&) = delete;
    sata_worker_thread_t& operator=(const sata_worker_thread_t&) = delete;
    // Starts the host thread once; throws std::system_error when the host refuses one.
    void init();
    // Simulation thread; the buffer holds count sectors (for a write, already the data).
    void queue_transfer(int kind, uint64_t lba, uint32_t count, std::vector<uint8_t> buffer, uint32_t slot = 0,
                        const cmd_header_t& header = {});
    // Until nothing is queued or in progress.
    void wait_idle();
    bool idle();

private:
    void run();

    data_xfer_t* runnable_;
    BackendStorageIf& store_;
    std::thread thread_;
    std::mutex lock_; // the request queue, the stop and busy flags
    std::condition_variable wake_, idle_;
    std::deque<std::unique_ptr<xfer_request_t>> requests_;
    bool stop_ = false;
    bool busy_ = false;
};

class sata_device_t {
public:
    sata_device_t(command_engine_t& engine, int port);
    ~sata_device_t(); // stops and joins the worker first
    bool init(const std::string& path, const std::string& forceMode, bool runAsync);
    void handle_command_fis(const uint8_t* bytes, uint32_t length, uint32_t slot);
    const uint16_t* identify() const { return identify_.data(); }
    BackendStorage& store() { return store_; }
    // The port's worker; null until the image opened (or when the host refused its thread).
    sata_worker_thread_t* worker() { return worker_.get(); }
    // Runs the completions the worker finished; simulation thread only.
    void drainCompletions();
    bool idle() { return !worker_ || worker_->idle(); }

private:
    uint32_t parse_command_fis();
    void read_sectors_sync();
    void write_sectors_sync();
    void read_sectors_async(uint32_t slot) { queueAsync(0, slot); }
    void write_sectors_async(uint32_t slot) { queueAsync(1, slot); }
    void queueAsync(int kind, uint32_t slot);
    void transfer_complete(xfer_request_t& request);
    void set_features();
    void status(uint8_t status, uint8_t error);
    void pioSetup(bool toHost);
    void dmaSetup(bool read);
    void setDeviceBits();
    void unsupported(uint32_t code);
    void setModel(const std::string& path);
    void waitWorkerIdle();

    command_engine_t& engine_;
    int port_;
    uint8_t cfis_[32] = {};
    std::array<uint16_t, 256> identify_{};
    BackendStorage store_;
    uint32_t command_ = 0;
    uint64_t lba_ = 0;
    uint32_t count_ = 0;
    uint64_t rawLba_ = 0;
    uint16_t rawCount_ = 0, rawFeature_ = 0;
    uint8_t device_ = 0;
    bool async_ = false;

    // The runnable, a thread of the simulation, hands finished transfers to the device; it and
    // the worker exist from the opening of the image. The worker goes first.
    std::unique_ptr<data_xfer_t> completion_;
    std::unique_ptr<sata_worker_thread_t> worker_;
    uint32_t outstanding_ = 0; // queued slots of this port (bit per slot)
};

class command_engine_t {
public:
    explicit command_engine_t(ahci_sata_t& controller);
    ~command_engine_t();
    ahci_sata_t& controller() { return controller_; }
    AhciTrace& trace();
    void set_transaction_generator(pv::RandomContextTransactionGenerator* g) { generator_ = g; }
    void create_devices(const std::vector<std::string>& paths, const std::string& forceMode, bool runAsync);
    void set_running(uint32_t port, bool running) { ports_[port].running = running; }
    // The command-issue hand-off of a PxCI write: the slot to start at, then how many
    // consecutive slots to process from it (nothing while the port is not running).
    void set_current_slot(uint32_t port, uint32_t slot);
    uint32_t process_command_list(uint32_t port, uint32_t count);
    void deliver_fis(uint32_t port, const fis_t& fis);
    void raise_port_interrupt(uint32_t port, uint32_t bit);
    void mark_port_implemented(uint32_t port);
    void mark_port_attached(uint32_t port);
    sata_device_t* device(uint32_t port) { return port < kPorts ? devices_[port].get() : nullptr; }
    const cmd_header_t& header(uint32_t port) const { return ports_[port].header; }
    void setHeader(uint32_t port, const cmd_header_t& h) { ports_[port].header = h; }
    void slotDone(uint32_t port, uint32_t slot);

    bool dma_read(uint32_t port, uint64_t address, uint32_t length, uint8_t* buffer);
    bool dma_write(uint32_t port, uint64_t address, uint32_t length, const uint8_t* buffer);
    bool transfer_to_target(uint32_t port, const uint8_t* buffer, uint32_t size);
    bool transfer_from_target(uint32_t port, uint8_t* buffer, uint32_t size);

    // Bytes of queued transfers outstanding on the whole controller.
    uint64_t bytesInFlight = 0;
    void completeAsync();

private:
    struct port_cmd_state_t {
        cmd_header_t header;
        bool running = false;
        uint32_t currentSlot = 0;
    };
    struct prd_entry_t {
        uint64_t address;
        uint32_t bytes;
    };
    void process_command(uint32_t port, uint32_t slot);
    bool collect_prd_entries(uint32_t port, std::vector<prd_entry_t>& list);
    bool add_prd_byte_count(uint32_t port, uint32_t n);

    ahci_sata_t& controller_;
    std::array<std::unique_ptr<sata_device_t>, kPorts> devices_;
    std::array<port_cmd_state_t, kPorts> ports_;
    pv::RandomContextTransactionGenerator* generator_ = nullptr;
    pv::TransactionAttributes readAttributes_, writeAttributes_;
};

// One register: its current value and what the register table gives it.
struct ahci_register_t {
    uint32_t value = 0;
    uint32_t reset = 0;
    uint32_t writeMask = 0;
    bool readable = true;
    bool writable = false; // a write to a register without it changes nothing (it is still traced)
    const char* abbreviation = "";
    const char* description = "";
    const char* hook = ""; // the write effect by name, run by the access routine before the mask
};

class ahci_registers_t;

// The eleven global registers in offset order, with their traced 32-bit accesses.
class ghc_registers_t {
public:
    explicit ghc_registers_t(ahci_registers_t& file) : file_(file) {}
    // The register at `offset` (0 for an offset without one, with the invalid access reported),
    // then AHCI_REG_GHC_READ; `valid` false without a register.
    uint32_t read(uint32_t offset, bool& valid);
    // AHCI_REG_GHC_WRITE first, then the write of the register's written `lanes`.
    void write(uint32_t offset, uint32_t value, uint32_t lanes = 0xF);
    std::array<ahci_register_t, 11> regs{};

private:
    ahci_registers_t& file_;
};

// One port's register set (port offsets 0x00 to 0x7C), with its traced 32-bit accesses.
class port_registers_t {
public:
    static constexpr std::size_t kRegisters = 18;
    void attach(ahci_registers_t& file, uint32_t port) {
        file_ = &file;
        port_ = port;
    }
    // An offset without a register is reported (port offset, port index) and reads 0 untraced;
    // otherwise AHCI_REG_PORT_READ follows the read.
    uint32_t read(uint32_t portOffset, bool& valid);
    // AHCI_REG_PORT_WRITE first; then an offset without a register is reported, and a writable
    // register takes the write.
    void write(uint32_t portOffset, uint32_t value, uint32_t lanes = 0xF);
    std::array<ahci_register_t, kRegisters> regs{};

private:
    ahci_registers_t* file_ = nullptr;
    uint32_t port_ = 0;
};

// The register file: 11 global registers and 32 port sets, one access routine over the
// generated table.
class ahci_registers_t {
public:
    static constexpr std::size_t kPortRegisters = port_registers_t::kRegisters;
    explicit ahci_registers_t(ahci_sata_t& controller);
    // Direct lookups, without traces or hooks. An offset without a register gives the scratch
    // register, zeroed at each such lookup; a misaligned one inside a space is reported.
    ahci_register_t& get_ghc_register(uint32_t offset);
    ahci_register_t& get_port_register(uint32_t port, uint32_t portOffset);
    ghc_registers_t& ghc() { return ghc_; }
    port_registers_t& port(uint32_t p) { return ports_[p % kPorts]; }
    pv::Tx_Result read(pv::ReadTransaction tx);
    pv::Tx_Result write(pv::WriteTransaction tx);
    void raise_msi_if_pending();
    void send_msi();

private:
    static int slotOf(uint32_t portOffset); // index into a port set, -1 without a register
    uint32_t read32(uint64_t o, bool& valid, uint64_t window, bool upper = false);
    void write32(uint64_t o, uint32_t value, uint32_t lanes, uint64_t window, bool upper = false);
    void invalidPortOffset(uint64_t o);
    void invalidWindowOffset(uint64_t o);
    uint32_t peek(uint64_t o);
    void store(ahci_register_t& reg, uint32_t value, uint32_t lanes, int port);
    ahci_register_t& scratch();

    friend class ghc_registers_t;
    friend class port_registers_t;
    ahci_sata_t& controller_;
    ghc_registers_t ghc_{*this};
    std::array<port_registers_t, kPorts> ports_{};
    ahci_register_t scratch_;
};

class ahci_sata_t : public gen::ComponentShell {
public:
    ahci_sata_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~ahci_sata_t() override;
    void initCode() override;
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;
    void resetCode(int level) override {
        controller_reset();
        forwardReset(level);
    }
    // A simulation reset and GHC.HR: registers and disks stay as they are.
    void controller_reset() {}

    ahci_registers_t& registers() { return *registers_; }
    command_engine_t& engine() { return *engine_; }
    AhciTrace& trace() { return trace_; }
    uint32_t portCount() const { return portCount_; }
    void warning(const std::string& text) { message(text + "\n", 0); }
    void error(const std::string& text) { message(text + "\n", -1); }
    void info(const std::string& text) { message(text + "\n", 1); }
    int msi(uint32_t vector) { return client_.generate_MSI_X.isUnbound() ? 0 : client_.generate_MSI_X(vector); }
    mfw::SimulationContext* simulationContext() const { return context(); }

private:
    const std::string instanceName_; // as given at construction: the debug interface's target name
    AhciTrace trace_;
    pv::Bus pvbus_;
    pv::Device devicePort_;
    mfw::PCIDevice2Client_port_t client_;
    pv::TransactionMasterControl masterControl_;
    pv::BusSlave* slave_ = nullptr;
    pv::BusMaster* master_ = nullptr;
    std::unique_ptr<command_engine_t> engine_;
    std::unique_ptr<ahci_registers_t> registers_;
    uint32_t portCount_ = 1;
};

// Image list of the "image_path" parameter: comma separated with quoting, at most 32.
std::vector<std::string> splitImagePaths(const std::string& text);

void linkModels();

} // namespace ahci_ns
