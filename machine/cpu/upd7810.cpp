// The uPD7810 engine: construction, reset, the budget of states and the
// fetch-skip-dispatch loop.
#include "cpu/upd7810_peripherals.h"

namespace do909 {

namespace {

// Serves a core that has no bus yet: reads give 0xFF, writes go nowhere.
class OpenBus final : public upd7810_device::Bus {
public:
    uint8_t read(uint16_t) override { return 0xFF; }
    void write(uint16_t, uint8_t) override {}
};

OpenBus openBus;

}  // namespace

upd7810_device::upd7810_device() : bus(&openBus) {}

upd7810_device::~upd7810_device() = default;

void upd7810_device::setBus(Bus* newBus)
{
    bus = newBus != nullptr ? newBus : &openBus;
}

void upd7810_device::device_reset()
{
    PC = SP = 0;
    OP = OP2 = 0;
    PSW = 0;
    IFF = IFF_pending = 0;
    EA = 0;
    V = A = B = C = D = E = H = L = 0;
    EA2 = VA2 = BC2 = DE2 = HL2 = 0;
    halted = false;
    zeroStateRun = 0;

    CNT0 = CNT1 = TM0 = TM1 = 0;
    ECNT = ECPT = ETM0 = ETM1 = 0;
    MA = MB = MC = MF = 0xFF;
    MCC = MT = ZCM = EOM = SML = SMH = ANM = 0;
    MM &= 0x08;
    TMM = ETMM = 0xFF;
    MKL = MKH = 0xFF;
    previousANM = 0xFF;
    portInputLatch.fill(0);
    portOutputLatch.fill(0);
    CR.fill(0);
    TXB = RXB = 0;
    TXD = RXD = SCK = TO = CI = LV0 = LV1 = CO0 = CO1 = NMI = 0;
    INT2 = 1;
    IRR = ITF = 0;

    txShift = 0;
    rxShift = 0xFFFF;
    txBits = rxBits = 0;
    txBufferFull = false;
    serialPrescaler = serialEdge = 0;

    prescaler0 = prescaler1 = prescalerTO = prescalerEC = 0;
    adCount = adConversionTime = 0;
    adSample = 0;
    adSampleTaken = false;
    adResultIndex = adChannel = adRange = 0;
}

int upd7810_device::run(int states)
{
    budget += states;
    if (budget <= 0)
        return 0;
    const int32_t start = budget;
    execute_run();
    return start - budget;
}

const upd7810_device::OpcodeRow* upd7810_device::pageOf(uint8_t opcode)
{
    switch (opcode) {
    case 0x48: return s_op48;
    case 0x4C: return s_op4C;
    case 0x4D: return s_op4D;
    case 0x60: return s_op60;
    case 0x64: return s_op64;
    case 0x70: return s_op70;
    case 0x74: return s_op74;
    default: return nullptr;
    }
}

// Passes over the instruction whose first byte is at address and returns the states it
// costs. The first byte has been fetched already.
int upd7810_device::skipInstruction(const OpcodeRow& row, uint16_t address)
{
    int cc;
    if (row.cycles != 0) {
        PC = uint16_t(address + row.length);
        cc = row.skipCycles;
    } else if (const OpcodeRow* page = pageOf(OP)) {
        OP2 = fetch();
        const OpcodeRow& row2 = page[OP2];
        PC = uint16_t(address + row2.length);
        cc = row2.skipCycles;
    } else {
        // A zero-state byte that leads to no page (0x73): passed over as the one byte it is.
        PC = uint16_t(address + row.length);
        cc = row.skipCycles;
    }
    PSW &= uint8_t(~SK);
    advancePeripherals(cc);
    return cc;
}

void upd7810_device::zeroStateGuard()
{
    if (zeroStateRun < kZeroStateLimit) {
        ++zeroStateRun;
        return;
    }
    budget -= 1;
    advancePeripherals(1);
}

void upd7810_device::execute_run()
{
    while (budget > 0) {
        if (halted) {
            budget -= 1;
            advancePeripherals(1);
            if (interruptRequested())
                upd7810_take_irq();
            continue;
        }

        const int32_t before = budget;
        const uint16_t address = PC;
        OP = fetch();
        const OpcodeRow& row = s_opXX_7810[OP];
        PSW &= uint8_t(~row.mask);

        int cc;
        if ((PSW & SK) && OP != 0x72) {
            cc = skipInstruction(row, address);
        } else {
            // A prefix byte costs nothing itself; its page row's states are charged, and
            // the peripherals advanced, by the prefix handler.
            cc = row.cycles;
            if (cc != 0 || pageOf(OP) == nullptr)
                advancePeripherals(cc);
            (this->*row.handler)();
        }
        budget -= cc;

        if (budget == before) [[unlikely]]
            zeroStateGuard();
        else
            zeroStateRun = 0;

        if (interruptRequested())
            upd7810_take_irq();
        IFF = IFF_pending;
    }
}

// The prefix bytes' handler: the second byte selects the row of the page; its states are
// charged here, before its handler runs.
void upd7810_device::prefix(const OpcodeRow* page)
{
    OP2 = fetch();
    const OpcodeRow& row = page[OP2];
    budget -= row.cycles;
    advancePeripherals(row.cycles);
    (this->*row.handler)();
}

void upd7810_device::illegal() {}
void upd7810_device::illegal2() {}

}  // namespace do909
