// The uPD7810 CPU core: a cycle-counted model of the NEC uPD7810 microcontroller.
//
// Time is counted in states (the chip's clock divided by three). The core fetches from a
// memory bus supplied by its owner, advances its on-chip peripherals by the states of every
// instruction before the instruction acts, and accepts interrupts between instructions.
// The instructions are the handlers of eight opcode tables (upd7810_tables.cpp); each table
// row gives the handler, the length, the states when executed and when skipped, and the
// L0/L1 bits cleared before the instruction.
//
// Source layout:
//   upd7810.cpp          construction, reset, memory access, the execution loop
//   upd7810_tables.cpp   the eight opcode tables
//   upd7810_timers.cpp   interrupt acceptance, timers, TO flip-flop, event counter, EOM
//   upd7810_io.cpp       ports
//   upd7810_serial.cpp   serial port
//   upd7810_adc.cpp      A/D converter
//   upd7810_ops_4c4d.cpp pages 4C and 4D (A to and from ports and special registers)
//   upd7810_ops_main.cpp main-page data, load/store and arithmetic instructions
//   upd7810_ops_flow.cpp main-page jumps, calls, returns, stack, EI/DI/SOFTI, prefixes
//   upd7810_ops_60.cpp   page 60 (ALU between A and a register)
//   upd7810_ops_74.cpp   page 74 (immediates on registers, working area, 16-bit on EA)
//   upd7810_ops_64.cpp   page 64 (immediates on ports, masks and special registers)
//   upd7810_ops_70.cpp   page 70 (16-bit addresses, EA with a register, A with memory)
//   upd7810_ops_48.cpp   page 48 (shifts, skips, MUL/DIV, EA loads and stores, HLT, STOP)
//   upd7810_alu.h        the one rule set of the 8- and 16-bit ALU operations
//   upd7810_peripherals.h the per-instruction peripheral step, inline for the engine
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace do909 {

class upd7810_device {
public:
    // The memory bus: every address the internal RAM does not serve.
    class Bus {
    public:
        virtual ~Bus() = default;
        virtual uint8_t read(uint16_t address) = 0;
        virtual void write(uint16_t address, uint8_t value) = 0;
    };

    // An input line returning a byte; reads defaultValue while no function is set.
    struct devcb_read8 {
        std::function<uint8_t()> func;
        uint8_t defaultValue = 0;
        uint8_t operator()() const { return func ? func() : defaultValue; }
    };

    using Handler = void (upd7810_device::*)();

    // One opcode-table row.
    struct OpcodeRow {
        Handler handler;
        uint8_t length;      // bytes, the prefix byte included on the second-byte pages
        uint8_t cycles;      // states charged when executed
        uint8_t skipCycles;  // states charged when skipped
        uint8_t mask;        // PSW bits cleared before the instruction (main page only)
    };

    // PSW bits.
    static constexpr uint8_t CY = 0x01, L0 = 0x04, L1 = 0x08, HC = 0x10, SK = 0x20, Z = 0x40;

    // IRR bits (interrupt requests) and ITF bits (test flags).
    static constexpr uint16_t INTNMI = 0x0001, INTFT0 = 0x0002, INTFT1 = 0x0004, INTF1 = 0x0008,
                              INTF2 = 0x0010, INTFE0 = 0x0020, INTFE1 = 0x0040, INTFEIN = 0x0080,
                              INTFAD = 0x0100, INTFSR = 0x0200, INTFST = 0x0400, INTER = 0x0800,
                              INTOV = 0x1000;
    static constexpr uint16_t INTAN4 = 0x0001, INTAN5 = 0x0002, INTAN6 = 0x0004, INTAN7 = 0x0008,
                              INTSB = 0x0010;

    // Port numbers for RP and WP.
    enum Port : int { PORTA = 0, PORTB = 1, PORTC = 2, PORTD = 3, PORTF = 4 };

    upd7810_device();
    ~upd7810_device();
    upd7810_device(const upd7810_device&) = delete;
    upd7810_device& operator=(const upd7810_device&) = delete;

    // The bus every non-internal access goes to. Until one is set, reads give 0xFF and
    // writes are dropped.
    void setBus(Bus* bus);

    // Adds states to the budget and runs while it is positive; returns the states executed,
    // an overrun included (0 when the budget stayed at or below 0).
    int run(int states);
    void execute_run();
    void device_reset();

    // ---- Memory access ----------------------------------------------------------------
    uint8_t RM(uint16_t address)
    {
        if (address >= 0xFF00 && internalRamEnabled)
            return internal_ram[address - 0xFF00];
        return bus->read(address);
    }
    void WM(uint16_t address, uint8_t value)
    {
        if (address >= 0xFF00 && internalRamEnabled)
            internal_ram[address - 0xFF00] = value;
        else
            bus->write(address, value);
    }
    uint8_t fetch() { return RM(PC++); }
    uint16_t fetchWord()
    {
        const uint8_t lo = fetch();
        return uint16_t(lo | fetch() << 8);
    }
    void push(uint8_t value) { WM(--SP, value); }
    uint8_t pop() { return RM(SP++); }
    uint16_t workingArea(uint8_t offset) const { return uint16_t(V << 8 | offset); }

    // ---- Registers -----------------------------------------------------------------------
    uint16_t PC = 0, SP = 0;
    uint8_t OP = 0, OP2 = 0;
    uint8_t PSW = 0;
    uint16_t EA = 0;
    uint8_t V = 0, A = 0, B = 0, C = 0, D = 0, E = 0, H = 0, L = 0;
    uint16_t EA2 = 0, VA2 = 0, BC2 = 0, DE2 = 0, HL2 = 0;  // the alternate set EA', VA', ...
    uint8_t IFF = 0;
    uint8_t IFF_pending = 0;
    bool halted = false;
    int32_t budget = 0;

    uint16_t VA() const { return uint16_t(V << 8 | A); }
    uint16_t BC() const { return uint16_t(B << 8 | C); }
    uint16_t DE() const { return uint16_t(D << 8 | E); }
    uint16_t HL() const { return uint16_t(H << 8 | L); }
    void setVA(uint16_t w) { V = uint8_t(w >> 8); A = uint8_t(w); }
    void setBC(uint16_t w) { B = uint8_t(w >> 8); C = uint8_t(w); }
    void setDE(uint16_t w) { D = uint8_t(w >> 8); E = uint8_t(w); }
    void setHL(uint16_t w) { H = uint8_t(w >> 8); L = uint8_t(w); }
    uint8_t EAH() const { return uint8_t(EA >> 8); }
    uint8_t EAL() const { return uint8_t(EA); }

    // ---- Internal RAM (0xFF00-0xFFFF while enabled) --------------------------------------
    std::array<uint8_t, 256> internal_ram{};
    bool internalRamEnabled = true;

    // ---- Interrupt controller, timers, event counter -------------------------------------
    uint16_t IRR = 0, ITF = 0;
    uint8_t MKL = 0xFF, MKH = 0xFF;
    uint8_t TMM = 0xFF, TM0 = 0, TM1 = 0, CNT0 = 0, CNT1 = 0;
    int prescaler0 = 0, prescaler1 = 0, prescalerTO = 0;
    uint8_t ETMM = 0xFF, EOM = 0;
    uint16_t ECNT = 0, ECPT = 0, ETM0 = 0, ETM1 = 0;
    int prescalerEC = 0;
    int TO = 0, CI = 0, LV0 = 0, LV1 = 0, CO0 = 0, CO1 = 0, NMI = 0, INT2 = 1;

    // ---- Ports ---------------------------------------------------------------------------
    uint8_t MA = 0xFF, MB = 0xFF, MC = 0xFF, MF = 0xFF, MCC = 0, MM = 0x08, MT = 0, ZCM = 0;
    std::array<uint8_t, 5> portInputLatch{};   // indexed by Port
    std::array<uint8_t, 5> portOutputLatch{};
    std::array<uint8_t, 5> portPullUp{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // ---- Serial port ---------------------------------------------------------------------
    uint8_t SMH = 0, SML = 0, TXB = 0, RXB = 0;
    int TXD = 0, RXD = 0, SCK = 0;
    uint16_t txShift = 0, rxShift = 0xFFFF;
    int txBits = 0, rxBits = 0;
    bool txBufferFull = false;
    int serialPrescaler = 0, serialEdge = 0;

    // ---- A/D converter -------------------------------------------------------------------
    uint8_t ANM = 0, previousANM = 0xFF;
    std::array<uint8_t, 4> CR{};
    uint16_t adCount = 0, adConversionTime = 0;
    uint8_t adSample = 0;
    bool adSampleTaken = false;
    int adResultIndex = 0, adChannel = 0, adRange = 0;

    // ---- Lines to the board (empty = not connected) --------------------------------------
    std::function<void(int)> toOut, co0Out, co1Out, txdOut;
    std::function<int()> rxdIn;  // read as 1 while unset
    std::array<devcb_read8, 8> anIn;
    std::array<std::function<uint8_t()>, 5> portIn;  // indexed by Port
    std::array<std::function<void(uint8_t)>, 5> portOut;

    // ---- Peripheral steps (upd7810_timers.cpp, upd7810_io.cpp) ---------------------------
    void upd7810_take_irq();
    bool interruptRequested() const
    {
        return (IRR & ~uint16_t((MKL & 0xFE) | (MKH & 0x07) << 8) & 0x07FF) != 0;
    }
    void handle_timers(int states);
    void upd7810_handle_timer0(int states, int divisor);
    void upd7810_handle_timer1(int states, int divisor);
    void upd7810_to_output_change(int level);
    void upd7810_write_EOM();
    void handle_event_counter(int states);
    void outputCO0();
    void outputCO1();

    uint8_t RP(int port);
    void WP(int port, uint8_t value);
    uint8_t read_pc();
    void write_pc(uint8_t value);
    void write_smh(uint8_t value);
    void upd7810_write_TXB();
    void upd7810_sio_output();
    void upd7810_sio_input();
    void upd7810_sio_clock_from_to();
    void handle_serial_clock(int states);
    void handle_adc(int states);

    // ---- The opcode tables ----------------------------------------------------------------
    static const OpcodeRow s_opXX_7810[256];
    static const OpcodeRow s_op48[256];
    static const OpcodeRow s_op4C[256];
    static const OpcodeRow s_op4D[256];
    static const OpcodeRow s_op60[256];
    static const OpcodeRow s_op64[256];
    static const OpcodeRow s_op70[256];
    static const OpcodeRow s_op74[256];

    // The second-byte table a prefix byte leads to, or nullptr for any other byte.
    static const OpcodeRow* pageOf(uint8_t opcode);

    // A zero-state instruction that repeats this many times in a row without any state
    // passing has swept the whole address space without effect; from then on each further
    // one is charged one state so that time, and the peripherals, still move.
    static constexpr uint32_t kZeroStateLimit = 65536;
    uint32_t zeroStateRun = 0;

    // ---- Instruction handlers --------------------------------------------------------------
    // Undefined rows: nothing happens.
    void illegal(), illegal2();

    // Main page: control flow, stack, interrupts, prefixes (upd7810_ops_flow.cpp).
    void NOP(), JB(), CALL_w(), JRE(), JMP_w(), RETI(), SOFTI(), CALF(), CALT(), JR();
    void POP_VA(), POP_BC(), POP_DE(), POP_HL(), POP_EA();
    void PUSH_VA(), PUSH_BC(), PUSH_DE(), PUSH_HL(), PUSH_EA();
    void RET(), RETS(), EI(), DI();
    void PRE_48(), PRE_4C(), PRE_4D(), PRE_60(), PRE_64(), PRE_70(), PRE_74();

    // Main page: data and arithmetic (upd7810_ops_main.cpp).
    void MOV_A_EAH(), MOV_A_EAL(), MOV_A_B(), MOV_A_C(), MOV_A_D(), MOV_A_E(), MOV_A_H(), MOV_A_L();
    void MOV_EAH_A(), MOV_EAL_A(), MOV_B_A(), MOV_C_A(), MOV_D_A(), MOV_E_A(), MOV_H_A(), MOV_L_A();
    void INX_SP(), DCX_SP(), INX_BC(), DCX_BC(), INX_DE(), DCX_DE(), INX_HL(), DCX_HL();
    void INX_EA(), DCX_EA();
    void LXI_S_w(), LXI_B_w(), LXI_D_w(), LXI_H_w(), LXI_EA_s();
    void DMOV_EA_BC(), DMOV_EA_DE(), DMOV_EA_HL(), DMOV_BC_EA(), DMOV_DE_EA(), DMOV_HL_EA();
    void EXA(), EXX(), EXH();
    void MVI_V_xx(), MVI_A_xx(), MVI_B_xx(), MVI_C_xx(), MVI_D_xx(), MVI_E_xx(), MVI_H_xx(), MVI_L_xx();
    void MVIX_BC_xx(), MVIX_DE_xx(), MVIX_HL_xx(), MVIW_wa_xx();
    void LDAW_wa(), STAW_wa();
    void LDAX_B(), LDAX_D(), LDAX_H(), LDAX_Dp(), LDAX_Hp(), LDAX_Dm(), LDAX_Hm();
    void LDAX_D_xx(), LDAX_H_A(), LDAX_H_B(), LDAX_H_EA(), LDAX_H_xx();
    void STAX_B(), STAX_D(), STAX_H(), STAX_Dp(), STAX_Hp(), STAX_Dm(), STAX_Hm();
    void STAX_D_xx(), STAX_H_A(), STAX_H_B(), STAX_H_EA(), STAX_H_xx();
    void INR_A(), INR_B(), INR_C(), DCR_A(), DCR_B(), DCR_C(), INRW_wa(), DCRW_wa();
    void ANIW_wa_xx(), ORIW_wa_xx(), GTIW_wa_xx(), LTIW_wa_xx();
    void ONIW_wa_xx(), OFFIW_wa_xx(), NEIW_wa_xx(), EQIW_wa_xx();
    void BIT_0_wa(), BIT_1_wa(), BIT_2_wa(), BIT_3_wa(), BIT_4_wa(), BIT_5_wa(), BIT_6_wa(), BIT_7_wa();
    void DAA(), BLOCK();

    // Page 60 (upd7810_ops_60.cpp).
    void ANA_V_A(), ANA_A_A(), ANA_B_A(), ANA_C_A(), ANA_D_A(), ANA_E_A();
    void ANA_H_A(), ANA_L_A(), XRA_V_A(), XRA_A_A(), XRA_B_A(), XRA_C_A();
    void XRA_D_A(), XRA_E_A(), XRA_H_A(), XRA_L_A(), ORA_V_A(), ORA_A_A();
    void ORA_B_A(), ORA_C_A(), ORA_D_A(), ORA_E_A(), ORA_H_A(), ORA_L_A();
    void ADDNC_V_A(), ADDNC_A_A(), ADDNC_B_A(), ADDNC_C_A(), ADDNC_D_A(), ADDNC_E_A();
    void ADDNC_H_A(), ADDNC_L_A(), GTA_V_A(), GTA_A_A(), GTA_B_A(), GTA_C_A();
    void GTA_D_A(), GTA_E_A(), GTA_H_A(), GTA_L_A(), SUBNB_V_A(), SUBNB_A_A();
    void SUBNB_B_A(), SUBNB_C_A(), SUBNB_D_A(), SUBNB_E_A(), SUBNB_H_A(), SUBNB_L_A();
    void LTA_V_A(), LTA_A_A(), LTA_B_A(), LTA_C_A(), LTA_D_A(), LTA_E_A();
    void LTA_H_A(), LTA_L_A(), ADD_V_A(), ADD_A_A(), ADD_B_A(), ADD_C_A();
    void ADD_D_A(), ADD_E_A(), ADD_H_A(), ADD_L_A(), ADC_V_A(), ADC_A_A();
    void ADC_B_A(), ADC_C_A(), ADC_D_A(), ADC_E_A(), ADC_H_A(), ADC_L_A();
    void SUB_V_A(), SUB_A_A(), SUB_B_A(), SUB_C_A(), SUB_D_A(), SUB_E_A();
    void SUB_H_A(), SUB_L_A(), NEA_V_A(), NEA_A_A(), NEA_B_A(), NEA_C_A();
    void NEA_D_A(), NEA_E_A(), NEA_H_A(), NEA_L_A(), SBB_V_A(), SBB_A_A();
    void SBB_B_A(), SBB_C_A(), SBB_D_A(), SBB_E_A(), SBB_H_A(), SBB_L_A();
    void EQA_V_A(), EQA_A_A(), EQA_B_A(), EQA_C_A(), EQA_D_A(), EQA_E_A();
    void EQA_H_A(), EQA_L_A(), ANA_A_V(), ANA_A_B(), ANA_A_C(), ANA_A_D();
    void ANA_A_E(), ANA_A_H(), ANA_A_L(), XRA_A_V(), XRA_A_B(), XRA_A_C();
    void XRA_A_D(), XRA_A_E(), XRA_A_H(), XRA_A_L(), ORA_A_V(), ORA_A_B();
    void ORA_A_C(), ORA_A_D(), ORA_A_E(), ORA_A_H(), ORA_A_L(), ADDNC_A_V();
    void ADDNC_A_B(), ADDNC_A_C(), ADDNC_A_D(), ADDNC_A_E(), ADDNC_A_H(), ADDNC_A_L();
    void GTA_A_V(), GTA_A_B(), GTA_A_C(), GTA_A_D(), GTA_A_E(), GTA_A_H();
    void GTA_A_L(), SUBNB_A_V(), SUBNB_A_B(), SUBNB_A_C(), SUBNB_A_D(), SUBNB_A_E();
    void SUBNB_A_H(), SUBNB_A_L(), LTA_A_V(), LTA_A_B(), LTA_A_C(), LTA_A_D();
    void LTA_A_E(), LTA_A_H(), LTA_A_L(), ADD_A_V(), ADD_A_B(), ADD_A_C();
    void ADD_A_D(), ADD_A_E(), ADD_A_H(), ADD_A_L(), ONA_A_V(), ONA_A_A();
    void ONA_A_B(), ONA_A_C(), ONA_A_D(), ONA_A_E(), ONA_A_H(), ONA_A_L();
    void ADC_A_V(), ADC_A_B(), ADC_A_C(), ADC_A_D(), ADC_A_E(), ADC_A_H();
    void ADC_A_L(), OFFA_A_V(), OFFA_A_A(), OFFA_A_B(), OFFA_A_C(), OFFA_A_D();
    void OFFA_A_E(), OFFA_A_H(), OFFA_A_L(), SUB_A_V(), SUB_A_B(), SUB_A_C();
    void SUB_A_D(), SUB_A_E(), SUB_A_H(), SUB_A_L(), NEA_A_V(), NEA_A_B();
    void NEA_A_C(), NEA_A_D(), NEA_A_E(), NEA_A_H(), NEA_A_L(), SBB_A_V();
    void SBB_A_B(), SBB_A_C(), SBB_A_D(), SBB_A_E(), SBB_A_H(), SBB_A_L();
    void EQA_A_V(), EQA_A_B(), EQA_A_C(), EQA_A_D(), EQA_A_E(), EQA_A_H();
    void EQA_A_L();

    // Page 74 (upd7810_ops_74.cpp); the *_A_xx handlers also serve the main page.
    void ANI_V_xx(), ANI_A_xx(), ANI_B_xx(), ANI_C_xx(), ANI_D_xx(), ANI_E_xx();
    void ANI_H_xx(), ANI_L_xx(), XRI_V_xx(), XRI_A_xx(), XRI_B_xx(), XRI_C_xx();
    void XRI_D_xx(), XRI_E_xx(), XRI_H_xx(), XRI_L_xx(), ORI_V_xx(), ORI_A_xx();
    void ORI_B_xx(), ORI_C_xx(), ORI_D_xx(), ORI_E_xx(), ORI_H_xx(), ORI_L_xx();
    void ADINC_V_xx(), ADINC_A_xx(), ADINC_B_xx(), ADINC_C_xx(), ADINC_D_xx(), ADINC_E_xx();
    void ADINC_H_xx(), ADINC_L_xx(), GTI_V_xx(), GTI_A_xx(), GTI_B_xx(), GTI_C_xx();
    void GTI_D_xx(), GTI_E_xx(), GTI_H_xx(), GTI_L_xx(), SUINB_V_xx(), SUINB_A_xx();
    void SUINB_B_xx(), SUINB_C_xx(), SUINB_D_xx(), SUINB_E_xx(), SUINB_H_xx(), SUINB_L_xx();
    void LTI_V_xx(), LTI_A_xx(), LTI_B_xx(), LTI_C_xx(), LTI_D_xx(), LTI_E_xx();
    void LTI_H_xx(), LTI_L_xx(), ADI_V_xx(), ADI_A_xx(), ADI_B_xx(), ADI_C_xx();
    void ADI_D_xx(), ADI_E_xx(), ADI_H_xx(), ADI_L_xx(), ONI_V_xx(), ONI_A_xx();
    void ONI_B_xx(), ONI_C_xx(), ONI_D_xx(), ONI_E_xx(), ONI_H_xx(), ONI_L_xx();
    void ACI_V_xx(), ACI_A_xx(), ACI_B_xx(), ACI_C_xx(), ACI_D_xx(), ACI_E_xx();
    void ACI_H_xx(), ACI_L_xx(), OFFI_V_xx(), OFFI_A_xx(), OFFI_B_xx(), OFFI_C_xx();
    void OFFI_D_xx(), OFFI_E_xx(), OFFI_H_xx(), OFFI_L_xx(), SUI_V_xx(), SUI_A_xx();
    void SUI_B_xx(), SUI_C_xx(), SUI_D_xx(), SUI_E_xx(), SUI_H_xx(), SUI_L_xx();
    void NEI_V_xx(), NEI_A_xx(), NEI_B_xx(), NEI_C_xx(), NEI_D_xx(), NEI_E_xx();
    void NEI_H_xx(), NEI_L_xx(), SBI_V_xx(), SBI_A_xx(), SBI_B_xx(), SBI_C_xx();
    void SBI_D_xx(), SBI_E_xx(), SBI_H_xx(), SBI_L_xx(), EQI_V_xx(), EQI_A_xx();
    void EQI_B_xx(), EQI_C_xx(), EQI_D_xx(), EQI_E_xx(), EQI_H_xx(), EQI_L_xx();
    void ANAW_wa(), DAN_EA_BC(), DAN_EA_DE(), DAN_EA_HL(), XRAW_wa(), DXR_EA_BC();
    void DXR_EA_DE(), DXR_EA_HL(), ORAW_wa(), DOR_EA_BC(), DOR_EA_DE(), DOR_EA_HL();
    void ADDNCW_wa(), DADDNC_EA_BC(), DADDNC_EA_DE(), DADDNC_EA_HL(), GTAW_wa(), DGT_EA_BC();
    void DGT_EA_DE(), DGT_EA_HL(), SUBNBW_wa(), DSUBNB_EA_BC(), DSUBNB_EA_DE(), DSUBNB_EA_HL();
    void LTAW_wa(), DLT_EA_BC(), DLT_EA_DE(), DLT_EA_HL(), ADDW_wa(), DADD_EA_BC();
    void DADD_EA_DE(), DADD_EA_HL(), ONAW_wa(), DON_EA_BC(), DON_EA_DE(), DON_EA_HL();
    void ADCW_wa(), DADC_EA_BC(), DADC_EA_DE(), DADC_EA_HL(), OFFAW_wa(), DOFF_EA_BC();
    void DOFF_EA_DE(), DOFF_EA_HL(), SUBW_wa(), DSUB_EA_BC(), DSUB_EA_DE(), DSUB_EA_HL();
    void NEAW_wa(), DNE_EA_BC(), DNE_EA_DE(), DNE_EA_HL(), SBBW_wa(), DSBB_EA_BC();
    void DSBB_EA_DE(), DSBB_EA_HL(), EQAW_wa(), DEQ_EA_BC(), DEQ_EA_DE(), DEQ_EA_HL();

    // Pages 4C and 4D: A from and to the ports and special registers (upd7810_ops_4c4d.cpp).
    void MOV_A_PA(), MOV_A_PB(), MOV_A_PC(), MOV_A_PD(), MOV_A_PF(), MOV_A_MKH(), MOV_A_MKL();
    void MOV_A_ANM(), MOV_A_SMH(), MOV_A_EOM(), MOV_A_TMM(), MOV_A_PT(), MOV_A_RXB();
    void MOV_A_CR0(), MOV_A_CR1(), MOV_A_CR2(), MOV_A_CR3();
    void MOV_PA_A(), MOV_PB_A(), MOV_PC_A(), MOV_PD_A(), MOV_PF_A(), MOV_MKH_A(), MOV_MKL_A();
    void MOV_ANM_A(), MOV_SMH_A(), MOV_SML_A(), MOV_EOM_A(), MOV_ETMM_A(), MOV_TMM_A();
    void MOV_MM_A(), MOV_MCC_A(), MOV_MA_A(), MOV_MB_A(), MOV_MC_A(), MOV_MF_A();
    void MOV_TXB_A(), MOV_TM0_A(), MOV_TM1_A(), MOV_MT_A(), MOV_ZCM_A();

    // Page 64 (upd7810_ops_64.cpp): immediates on ports, masks and special registers.
    void MVI_PA_xx(), MVI_PB_xx(), MVI_PC_xx(), MVI_PD_xx(), MVI_PF_xx(), MVI_MKH_xx();
    void MVI_MKL_xx(), ANI_PA_xx(), ANI_PB_xx(), ANI_PC_xx(), ANI_PD_xx(), ANI_PF_xx();
    void ANI_MKH_xx(), ANI_MKL_xx(), XRI_PA_xx(), XRI_PB_xx(), XRI_PC_xx(), XRI_PD_xx();
    void XRI_PF_xx(), XRI_MKH_xx(), XRI_MKL_xx(), ORI_PA_xx(), ORI_PB_xx(), ORI_PC_xx();
    void ORI_PD_xx(), ORI_PF_xx(), ORI_MKH_xx(), ORI_MKL_xx(), ADINC_PA_xx(), ADINC_PB_xx();
    void ADINC_PC_xx(), ADINC_PD_xx(), ADINC_PF_xx(), ADINC_MKH_xx(), ADINC_MKL_xx();
    void GTI_PA_xx(), GTI_PB_xx(), GTI_PC_xx(), GTI_PD_xx(), GTI_PF_xx(), GTI_MKH_xx();
    void GTI_MKL_xx(), SUINB_PA_xx(), SUINB_PB_xx(), SUINB_PC_xx(), SUINB_PD_xx();
    void SUINB_PF_xx(), SUINB_MKH_xx(), SUINB_MKL_xx(), LTI_PA_xx(), LTI_PB_xx(), LTI_PC_xx();
    void LTI_PD_xx(), LTI_PF_xx(), LTI_MKH_xx(), LTI_MKL_xx(), ADI_PA_xx(), ADI_PB_xx();
    void ADI_PC_xx(), ADI_PD_xx(), ADI_PF_xx(), ADI_MKH_xx(), ADI_MKL_xx(), ONI_PA_xx();
    void ONI_PB_xx(), ONI_PC_xx(), ONI_PD_xx(), ONI_PF_xx(), ONI_MKH_xx(), ONI_MKL_xx();
    void ACI_PA_xx(), ACI_PB_xx(), ACI_PC_xx(), ACI_PD_xx(), ACI_PF_xx(), ACI_MKH_xx();
    void ACI_MKL_xx(), OFFI_PA_xx(), OFFI_PB_xx(), OFFI_PC_xx(), OFFI_PD_xx(), OFFI_PF_xx();
    void OFFI_MKH_xx(), OFFI_MKL_xx(), SUI_PA_xx(), SUI_PB_xx(), SUI_PC_xx(), SUI_PD_xx();
    void SUI_PF_xx(), SUI_MKH_xx(), SUI_MKL_xx(), NEI_PA_xx(), NEI_PB_xx(), NEI_PC_xx();
    void NEI_PD_xx(), NEI_PF_xx(), NEI_MKH_xx(), NEI_MKL_xx(), SBI_PA_xx(), SBI_PB_xx();
    void SBI_PC_xx(), SBI_PD_xx(), SBI_PF_xx(), SBI_MKH_xx(), SBI_MKL_xx(), EQI_PA_xx();
    void EQI_PB_xx(), EQI_PC_xx(), EQI_PD_xx(), EQI_PF_xx(), EQI_MKH_xx(), EQI_MKL_xx();
    void MVI_ANM_xx(), MVI_SMH_xx(), MVI_EOM_xx(), MVI_TMM_xx(), ANI_ANM_xx(), ANI_SMH_xx();
    void ANI_EOM_xx(), ANI_TMM_xx(), XRI_ANM_xx(), XRI_SMH_xx(), XRI_EOM_xx(), XRI_TMM_xx();
    void ORI_ANM_xx(), ORI_SMH_xx(), ORI_EOM_xx(), ORI_TMM_xx(), ADINC_ANM_xx(), ADINC_SMH_xx();
    void ADINC_EOM_xx(), ADINC_TMM_xx(), GTI_ANM_xx(), GTI_SMH_xx(), GTI_EOM_xx(), GTI_TMM_xx();
    void SUINB_ANM_xx(), SUINB_SMH_xx(), SUINB_EOM_xx(), SUINB_TMM_xx(), LTI_ANM_xx();
    void LTI_SMH_xx(), LTI_EOM_xx(), LTI_TMM_xx(), ADI_ANM_xx(), ADI_SMH_xx(), ADI_EOM_xx();
    void ADI_TMM_xx(), ONI_ANM_xx(), ONI_SMH_xx(), ONI_EOM_xx(), ONI_TMM_xx(), ACI_ANM_xx();
    void ACI_SMH_xx(), ACI_EOM_xx(), ACI_TMM_xx(), OFFI_ANM_xx(), OFFI_SMH_xx(), OFFI_EOM_xx();
    void OFFI_TMM_xx(), SUI_ANM_xx(), SUI_SMH_xx(), SUI_EOM_xx(), SUI_TMM_xx(), NEI_ANM_xx();
    void NEI_SMH_xx(), NEI_EOM_xx(), NEI_TMM_xx(), SBI_ANM_xx(), SBI_SMH_xx(), SBI_EOM_xx();
    void SBI_TMM_xx(), EQI_ANM_xx(), EQI_SMH_xx(), EQI_EOM_xx(), EQI_TMM_xx();

    // Page 70 (upd7810_ops_70.cpp): 16-bit addresses, EA with a register, A with memory.
    void SSPD_w(), LSPD_w(), SBCD_w(), LBCD_w(), SDED_w(), LDED_w(), SHLD_w(), LHLD_w();
    void EADD_EA_A(), EADD_EA_B(), EADD_EA_C(), ESUB_EA_A(), ESUB_EA_B(), ESUB_EA_C();
    void MOV_V_w(), MOV_A_w(), MOV_B_w(), MOV_C_w(), MOV_D_w(), MOV_E_w(), MOV_H_w(), MOV_L_w();
    void MOV_w_V(), MOV_w_A(), MOV_w_B(), MOV_w_C(), MOV_w_D(), MOV_w_E(), MOV_w_H(), MOV_w_L();
    void ANAX_B(), ANAX_D(), ANAX_H(), ANAX_Dp(), ANAX_Hp(), ANAX_Dm(), ANAX_Hm(), XRAX_B();
    void XRAX_D(), XRAX_H(), XRAX_Dp(), XRAX_Hp(), XRAX_Dm(), XRAX_Hm(), ORAX_B(), ORAX_D();
    void ORAX_H(), ORAX_Dp(), ORAX_Hp(), ORAX_Dm(), ORAX_Hm(), ADDNCX_B(), ADDNCX_D();
    void ADDNCX_H(), ADDNCX_Dp(), ADDNCX_Hp(), ADDNCX_Dm(), ADDNCX_Hm(), GTAX_B(), GTAX_D();
    void GTAX_H(), GTAX_Dp(), GTAX_Hp(), GTAX_Dm(), GTAX_Hm(), SUBNBX_B(), SUBNBX_D();
    void SUBNBX_H(), SUBNBX_Dp(), SUBNBX_Hp(), SUBNBX_Dm(), SUBNBX_Hm(), LTAX_B(), LTAX_D();
    void LTAX_H(), LTAX_Dp(), LTAX_Hp(), LTAX_Dm(), LTAX_Hm(), ADDX_B(), ADDX_D(), ADDX_H();
    void ADDX_Dp(), ADDX_Hp(), ADDX_Dm(), ADDX_Hm(), ONAX_B(), ONAX_D(), ONAX_H(), ONAX_Dp();
    void ONAX_Hp(), ONAX_Dm(), ONAX_Hm(), ADCX_B(), ADCX_D(), ADCX_H(), ADCX_Dp(), ADCX_Hp();
    void ADCX_Dm(), ADCX_Hm(), OFFAX_B(), OFFAX_D(), OFFAX_H(), OFFAX_Dp(), OFFAX_Hp();
    void OFFAX_Dm(), OFFAX_Hm(), SUBX_B(), SUBX_D(), SUBX_H(), SUBX_Dp(), SUBX_Hp(), SUBX_Dm();
    void SUBX_Hm(), NEAX_B(), NEAX_D(), NEAX_H(), NEAX_Dp(), NEAX_Hp(), NEAX_Dm(), NEAX_Hm();
    void SBBX_B(), SBBX_D(), SBBX_H(), SBBX_Dp(), SBBX_Hp(), SBBX_Dm(), SBBX_Hm(), EQAX_B();
    void EQAX_D(), EQAX_H(), EQAX_Dp(), EQAX_Hp(), EQAX_Dm(), EQAX_Hm();

    // Page 48 (upd7810_ops_48.cpp): shifts, skips, MUL/DIV, EA loads and stores, HLT, STOP.
    void SLRC_A(), SLRC_B(), SLRC_C(), SLLC_A(), SLLC_B(), SLLC_C(), SK_NV(), SK_CY(), SK_HC();
    void SK_Z(), SKN_NV(), SKN_CY(), SKN_HC(), SKN_Z(), SLR_A(), SLR_B(), SLR_C(), SLL_A();
    void SLL_B(), SLL_C(), JEA(), CALB(), CLC(), STC(), MUL_A(), MUL_B(), MUL_C(), RLR_A();
    void RLR_B(), RLR_C(), RLL_A(), RLL_B(), RLL_C(), RLD(), RRD(), NEGA(), HLT(), DIV_A();
    void DIV_B(), DIV_C(), SKIT_NMI(), SKIT_FT0(), SKIT_FT1(), SKIT_F1(), SKIT_F2(), SKIT_FE0();
    void SKIT_FE1(), SKIT_FEIN(), SKIT_FAD(), SKIT_FSR(), SKIT_FST(), SKIT_ER(), SKIT_OV();
    void SKIT_AN4(), SKIT_AN5(), SKIT_AN6(), SKIT_AN7(), SKIT_SB(), SKNIT_NMI(), SKNIT_FT0();
    void SKNIT_FT1(), SKNIT_F1(), SKNIT_F2(), SKNIT_FE0(), SKNIT_FE1(), SKNIT_FEIN();
    void SKNIT_FAD(), SKNIT_FSR(), SKNIT_FST(), SKNIT_ER(), SKNIT_OV(), SKNIT_AN4();
    void SKNIT_AN5(), SKNIT_AN6(), SKNIT_AN7(), SKNIT_SB(), LDEAX_D(), LDEAX_H(), LDEAX_Dp();
    void LDEAX_Hp(), LDEAX_D_xx(), LDEAX_H_A(), LDEAX_H_B(), LDEAX_H_EA(), LDEAX_H_xx();
    void STEAX_D(), STEAX_H(), STEAX_Dp(), STEAX_Hp(), STEAX_D_xx(), STEAX_H_A(), STEAX_H_B();
    void STEAX_H_EA(), STEAX_H_xx(), DSLR_EA(), DSLL_EA(), TABLE(), EXR(), DRLR_EA(), DRLL_EA();
    void STOP(), DMOV_EA_ECNT(), DMOV_EA_ECPT(), DMOV_ETM0_EA(), DMOV_ETM1_EA();

private:
    // The ALU rule set (upd7810_alu.h), shared by every page.
    enum class Alu : uint8_t {
        ANA = 1, XRA, ORA, ADDNC, GTA, SUBNB, LTA, ADD, ONA, ADC, OFFA, SUB, NEA, SBB, EQA
    };
    template <Alu op> void alu8(uint8_t& d, uint8_t s);
    template <Alu op> void alu16(uint16_t& d, uint16_t s);
    template <Alu op, typename T> void alu(T& d, T s);
    void increment(uint8_t& d);
    void decrement(uint8_t& d);
    void prefix(const OpcodeRow* page);
    int skipInstruction(const OpcodeRow& row, uint16_t address);
    void zeroStateGuard();
    void toggleTO() { upd7810_to_output_change(TO ^ 1); }
    void toggleTOEveryState(int states);
    void advancePeripherals(int states);  // handle_timers, inline for the engine

    Bus* bus;
};

}  // namespace do909
