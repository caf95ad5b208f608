// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

import {ConfirmedOwner} from "@chainlink/contracts/src/v0.8/shared/access/ConfirmedOwner.sol";
import {IVRFCoordinatorV2Plus} from "@chainlink/contracts/src/v0.8/vrf/dev/interfaces/IVRFCoordinatorV2Plus.sol";
import {IVRFMigratableConsumerV2Plus} from "@chainlink/contracts/src/v0.8/vrf/dev/interfaces/IVRFMigratableConsumerV2Plus.sol";
import {VRFV2PlusClient} from "@chainlink/contracts/src/v0.8/vrf/dev/libraries/VRFV2PlusClient.sol";

/// The ten-player draw. A player pays a nest's entry and gets a payment hash; with that hash
/// and the signature of the player's user id the player enters one of the nest's ten baskets
/// and receives a number. The tenth entry asks the VRF coordinator for one random word; its
/// delivery, by that same coordinator, picks the winner, who gets 90 % of the pot, the operator
/// the other 10 %. When the winner's wallet refuses the prize the other players get their
/// entries back.
///
/// Every coin has a way out that no pause blocks: an unused payment hash can be refunded by its
/// owner after `PLAZO_HASH`; a basket that stays below ten players for `PLAZO_CANASTA` is
/// voided by anyone, and so is one whose draw goes unanswered for `PLAZO_SORTEO`, in two steps
/// `BLOQUES_ANULACION` blocks apart; a voided round's entries and every payment a wallet refuses
/// are credited to `pagosPendientes` for it to withdraw at its own cost.
/// The owner (two-step, a multisig) can pause new payments and entries, set the VRF parameters
/// and the operator of future fees, and propose another coordinator, which it can install only
/// `ESPERA_COORDINADOR` after the announcement. No owner function moves players' funds, and
/// neither the owner nor a coordinator can make a round be drawn by a coordinator it did not ask.
/// The contract is created paused and resumes only once a test draw through its coordinator
/// has come back.
contract Zumbelo is IVRFMigratableConsumerV2Plus, ConfirmedOwner {
    uint256 public constant JUGADORES_POR_CANASTA = 10;
    uint256 public constant CANASTAS_POR_NIDO = 10;
    uint256 public constant PORCENTAJE_GANADOR = 90;
    /// Gas handed to each refund and fee payment, so that a receiving contract cannot stall the draw.
    uint256 public constant GAS_POR_PAGO = 50_000;
    /// Gas handed to the prize: enough for smart-contract wallets (an EIP-7702 delegation that
    /// records each deposit in storage and logs it used 112 945 for its first deposit).
    uint256 public constant GAS_PREMIO = 300_000;
    /// Gas kept back before each payment of the draw, so a credit can always follow it.
    uint256 private constant RESERVA_CREDITO = 40_000;
    /// The draw's callback gas: at least 1.3 times its measured worst case (a winner burning the
    /// prize's gas, the other ten payees burning theirs, each an EIP-7702 delegation to its own
    /// contract, every refusal credited, the round recorded: 1 349 655 gas), at most what the
    /// coordinator allows.
    uint32 public constant GAS_CALLBACK_MINIMO = 1_760_000;
    uint32 public constant GAS_CALLBACK_MAXIMO = 2_500_000;
    /// Block confirmations the coordinator waits for before answering (its minimum on BSC is 3,
    /// its maximum 200).
    uint16 public constant CONFIRMACIONES_MINIMAS = 3;
    uint16 public constant CONFIRMACIONES_MAXIMAS = 200;
    uint256 public constant PLAZO_HASH = 7 days;
    uint256 public constant PLAZO_CANASTA = 7 days;
    uint256 public constant PLAZO_SORTEO = 24 hours;
    /// Blocks between the request to void an unanswered draw and its execution. A word that
    /// lands before that block still draws; from that block on only the void can settle the round.
    uint256 public constant BLOQUES_ANULACION = 100;
    /// Delay between the announcement of a new coordinator and its installation: longer than
    /// `PLAZO_CANASTA` and `PLAZO_SORTEO` together, so every player can leave before it.
    uint256 public constant ESPERA_COORDINADOR = 8 days;

    /// Why a payment was made (`Liquidacion.motivo`).
    uint8 public constant MOTIVO_PREMIO = 0;
    uint8 public constant MOTIVO_COMISION = 1;
    uint8 public constant MOTIVO_REEMBOLSO_SORTEO = 2;
    uint8 public constant MOTIVO_ENTRADA_ANULADA = 3;
    uint8 public constant MOTIVO_HASH = 4;

    /// The most items a page of `pagosDe`, `entradasDe` or `historialDe` holds.
    uint256 public constant MAXIMO_PAGINA = 50;

    /// A round's state (`ResultadoRonda.estado`): filling (also a round not opened yet); full,
    /// its draw asked for (or refused by the coordinator) and not decided; drawn; voided.
    uint8 public constant ESTADO_LLENANDO = 0;
    uint8 public constant ESTADO_SORTEANDO = 1;
    uint8 public constant ESTADO_SORTEADA = 2;
    uint8 public constant ESTADO_ANULADA = 3;

    /// What became of a number's money in its round (`ResultadoRonda.destinos`): nothing (an
    /// open round, or a losing number of a drawn one); the prize paid; the prize forfeited (the
    /// winner's wallet refused it); the entry refunded after a forfeited prize, paid or credited
    /// in `pagosPendientes`; the entry of a voided round credited.
    uint8 public constant DESTINO_NADA = 0;
    uint8 public constant DESTINO_PREMIO_PAGADO = 1;
    uint8 public constant DESTINO_PREMIO_PERDIDO = 2;
    uint8 public constant DESTINO_REEMBOLSO_PAGADO = 3;
    uint8 public constant DESTINO_REEMBOLSO_ACREDITADO = 4;
    uint8 public constant DESTINO_ENTRADA_ACREDITADA = 5;

    /// A payment's state (`PagoRegistrado.estado`).
    uint8 private constant PAGO_SIN_USAR = 0;
    uint8 private constant PAGO_USADO = 1;
    uint8 private constant PAGO_REEMBOLSADO = 2;
    // Three bits a number in `Resultado.destinos`; ten DESTINO_ENTRADA_ACREDITADA.
    uint256 private constant BITS_DESTINO = 3;
    uint256 private constant DESTINOS_ANULADA = 0x2DB6DB6D;

    struct Canasta {
        address[10] jugadores;
        uint8 cantidad;
        // The winner was drawn; the players stay listed until the next entry clears them.
        bool finalizada;
        // Counts the rounds of this basket; player numbers are kept per round.
        uint64 ronda;
        // When the round's first player entered, and when its draw was asked for.
        uint64 inicio;
        uint64 solicitadoEn;
        // The block in which the tenth entry asked for the draw.
        uint40 solicitadoEnBloque;
        // The round's one valid request (0: refused) and the coordinator it was made of. Valid
        // only while the round is full and undecided (`_solicitudVigente`): an ended round's id
        // is left in place, so the next tenth entry overwrites a used slot.
        uint256 solicitudId;
        address coordinador;
        // First block at which the requested void may run (0: no void requested).
        uint64 anularDesde;
    }

    struct Sorteo {
        uint64 nido;
        uint64 canasta;
        uint64 ronda;
        // The owner's test draw: moves no money.
        bool prueba;
    }

    /// A payment hash, in one slot.
    struct Pago {
        address propietario;
        uint8 nido;
        // PAGO_SIN_USAR, PAGO_USADO or PAGO_REEMBOLSADO.
        uint8 estado;
        uint40 pagadoEn;
        // Unused: the payment's place in its owner's payments (its nonce). Used: the place of
        // the entry that spent it in its owner's entries.
        uint40 indice;
    }

    /// A wallet's counts: its payments (its nonce) and its entries.
    struct Cuenta {
        uint64 pagos;
        uint64 entradas;
    }

    /// One entry of a wallet, in one slot; `pago` is the place of the payment it spent, `tiempo`
    /// its block's timestamp.
    struct Entrada {
        uint8 nido;
        uint8 canasta;
        uint8 numero;
        uint64 ronda;
        uint64 bloque;
        uint64 pago;
        uint40 tiempo;
    }

    /// A wallet's last entry in a basket.
    struct Turno {
        uint64 ronda;
        uint8 numero;
    }

    /// A drawn or voided round, in one slot.
    struct Resultado {
        address ganador;
        uint8 numero;
        uint8 estado;
        uint8 jugadores;
        uint40 bloque;
        // BITS_DESTINO bits a number, number 1 lowest.
        uint32 destinos;
    }

    /// A wallet's payment as `pagosDe` gives it.
    struct PagoRegistrado {
        bytes32 hashPago;
        uint256 nido;
        uint256 pagadoEn;
        // 0 unused, 1 used (then the basket and round it entered), 2 refunded.
        uint256 estado;
        uint256 canasta;
        uint256 ronda;
    }

    /// A wallet's entry as `entradasDe` gives it.
    struct EntradaRegistro {
        uint256 nido;
        uint256 canasta;
        uint256 ronda;
        uint256 numero;
        uint256 bloque;
        bytes32 hashPago;
    }

    /// A wallet's entry as `historialDe` gives it: its record, its block's timestamp and its
    /// round as `resultadoRonda` gives it.
    struct EntradaHistorial {
        uint256 nido;
        uint256 canasta;
        uint256 ronda;
        uint256 numero;
        uint256 bloque;
        bytes32 hashPago;
        uint256 tiempo;
        ResultadoRonda resultado;
    }

    /// A round as `resultadoRonda` gives it.
    struct ResultadoRonda {
        uint256 estado;
        uint256 jugadores;
        address ganador;
        uint256 numero;
        uint256 bloque;
        uint256[10] destinos;
    }

    struct ConfigVRF {
        bytes32 keyHash;
        uint256 subId;
        uint16 confirmaciones;
        uint32 gasCallback;
        bool pagoNativo;
    }

    /// The coordinator asked by new requests. Its plain getter is `coordinadorVRF()`.
    IVRFCoordinatorV2Plus public s_vrfCoordinator;
    /// A coordinator announced by the owner, and when it may be installed (0: none).
    address public coordinadorPropuesto;
    uint256 public coordinadorDisponibleEn;
    /// The coordinator whose test draw came back last (0: none yet).
    address public coordinadorProbado;

    address public operador;
    bool public pausado;
    /// What the contract owes: unused payment hashes, entries of open rounds and pending credits.
    /// The balance never falls below it.
    uint256 public deuda;
    ConfigVRF public configVRF;

    uint256[4] private precios;
    mapping(bytes32 => Pago) private pagosPorHash;
    mapping(address => Cuenta) private cuentas;
    // wallet => nonce => the payment hash made with it
    mapping(address => mapping(uint256 => bytes32)) private hashesDe;
    // wallet => place => entry, in the order made
    mapping(address => mapping(uint256 => Entrada)) private entradasPorWallet;
    // wallet => nest => basket => its last entry there (number 1 to 10; 0: never entered)
    mapping(address => mapping(uint256 => mapping(uint256 => Turno))) private turnos;
    mapping(uint256 => mapping(uint256 => Canasta)) private canastas;
    // nest => basket => round => how it ended (estado 0: not ended)
    mapping(uint256 => mapping(uint256 => mapping(uint256 => Resultado))) private resultados;

    /// Open randomness requests by coordinator and id: a word counts only from the coordinator
    /// the request was made of.
    mapping(address => mapping(uint256 => Sorteo)) private sorteos;
    /// Coordinators this game has used: only they may deliver words.
    mapping(address => bool) public coordinadorUsado;
    /// Payments that a wallet refused and voided rounds' entries, kept for it to withdraw.
    mapping(address => uint256) public pagosPendientes;
    // Held while an entry, a draw, a refund or a withdrawal runs: a paid wallet cannot call back in.
    bool transient private ocupado;

    error OnlyCoordinatorCanFulfill(address have, address want);
    error ZeroAddress();

    modifier sinReentrada() {
        require(!ocupado, "llamada reentrante");
        ocupado = true;
        _;
        ocupado = false;
    }

    modifier enJuego() {
        require(!pausado, "juego en pausa");
        _;
    }

    event HashGenerado(address indexed pagador, uint256 nido, bytes32 hashPago);
    event JugadorEntro(uint256 indexed nido, uint256 indexed canasta, address indexed jugador, uint256 numero);
    event GanadorDeclarado(uint256 indexed nido, uint256 indexed canasta, address indexed ganador, uint256 numero);
    event PagoFallido(uint256 indexed nido, uint256 indexed canasta, address indexed destinatario, uint256 monto);
    event Reembolsado(uint256 indexed nido, uint256 indexed canasta, address indexed jugador, uint256 monto);
    event CanastaLimpiada(uint256 indexed nido, uint256 indexed canasta, uint256 ronda);

    /// An entry, with its round and the payment hash it spent.
    event EntradaRegistrada(
        uint256 indexed nido, uint256 indexed canasta, address indexed jugador, uint256 ronda, uint256 numero,
        bytes32 hashPago
    );
    /// Every coin that leaves the books of a round or a hash, once: `pagado` true when it reached
    /// the wallet, false when it was credited to `pagosPendientes` (then `PendienteRetirado`
    /// tells its withdrawal). `motivo`: MOTIVO_PREMIO, MOTIVO_COMISION, MOTIVO_REEMBOLSO_SORTEO
    /// (an entry back after a refused prize), MOTIVO_ENTRADA_ANULADA (a voided round's entry),
    /// MOTIVO_HASH (an unused hash; canasta and ronda 0).
    event Liquidacion(
        address indexed destinatario, uint256 indexed nido, uint256 indexed canasta, uint256 ronda, uint8 motivo,
        bool pagado, uint256 monto
    );
    /// The tenth entry asked for the round's draw.
    event SorteoSolicitado(uint256 indexed nido, uint256 indexed canasta, uint256 ronda, uint256 solicitudId);
    /// The coordinator refused the tenth entry's request: the round waits for its void.
    event SorteoNoSolicitado(uint256 indexed nido, uint256 indexed canasta, uint256 ronda);
    /// The round's draw was delivered: its winner (player number `numero`).
    event SorteoResuelto(
        uint256 indexed nido, uint256 indexed canasta, uint256 indexed ronda, uint256 solicitudId,
        address ganador, uint256 numero
    );
    /// A delivered word that draws nothing (unknown, stale, late or another coordinator's); nothing changed.
    event SorteoIgnorado(uint256 indexed solicitudId);
    /// A payment the wallet refused, or a voided round's entry, credited to it in `pagosPendientes`.
    event PagoAcreditado(address indexed destinatario, uint256 indexed nido, uint256 indexed canasta, uint256 ronda, uint256 monto);
    /// The void of an unanswered draw was asked for; it may run from block `desdeBloque`.
    event AnulacionSolicitada(uint256 indexed nido, uint256 indexed canasta, uint256 indexed ronda, uint256 solicitudId, uint256 desdeBloque);
    /// A round voided (stalled below ten players, or its draw unanswered): every entry credited.
    event CanastaAnulada(uint256 indexed nido, uint256 indexed canasta, uint256 indexed ronda, uint256 solicitudId);
    /// An unused payment hash's price sent back to its owner (a refused one is credited instead:
    /// `PagoAcreditado`).
    event HashReembolsado(address indexed pagador, bytes32 hashPago, uint256 monto);
    event PendienteRetirado(address indexed titular, address destino, uint256 monto);
    event PausaCambiada(bool pausado);
    event OperadorCambiado(address operador);
    event VRFConfigurado(bytes32 keyHash, uint256 subId, uint16 confirmaciones, uint32 gasCallback, bool pagoNativo);
    /// The owner announced a coordinator; it may be installed from `disponibleEn` (0 address: proposal withdrawn).
    event CoordinadorPropuesto(address coordinador, uint256 disponibleEn);
    /// The owner's test draw: asked for, and come back.
    event SorteoDePruebaSolicitado(address coordinador, uint256 solicitudId);
    event SorteoDePruebaRecibido(address coordinador, uint256 solicitudId);

    constructor(address coordinador_, address operador_, ConfigVRF memory config_) ConfirmedOwner(msg.sender) {
        if (coordinador_ == address(0)) revert ZeroAddress();
        s_vrfCoordinator = IVRFCoordinatorV2Plus(coordinador_);
        coordinadorUsado[coordinador_] = true;
        emit CoordinatorSet(coordinador_);
        _fijarOperador(operador_);
        _configurarVRF(config_);
        precios[1] = 0.01 ether;
        precios[2] = 0.02 ether;
        precios[3] = 0.03 ether;
        pausado = true;
        emit PausaCambiada(true);
    }

    // ---- Views (bounded cost: no loop runs over more than a page of MAXIMO_PAGINA places) ----

    function precioNido(uint256 nido) public view returns (uint256) {
        require(nido >= 1 && nido <= 3, unicode"nido inválido");
        return precios[nido];
    }

    function obtenerNonce(address wallet) external view returns (uint256) {
        return cuentas[wallet].pagos;
    }

    /// True once a payment hash has been spent: used to enter a basket, or refunded.
    function hashesUsados(bytes32 hashPago) external view returns (bool) {
        return pagosPorHash[hashPago].estado != PAGO_SIN_USAR;
    }

    /// Wallet that paid for a payment hash (zero for a hash this contract never issued).
    function propietarioHash(bytes32 hashPago) external view returns (address) {
        return pagosPorHash[hashPago].propietario;
    }

    /// Nest a payment hash was paid for.
    function nidoDeHash(bytes32 hashPago) external view returns (uint256) {
        return pagosPorHash[hashPago].nido;
    }

    /// When a payment hash was paid for, and whether it was refunded (then also used).
    function estadoHash(bytes32 hashPago) external view returns (uint256 pagadoEn, bool reembolsado) {
        Pago storage p = pagosPorHash[hashPago];
        return (p.pagadoEn, p.estado == PAGO_REEMBOLSADO);
    }

    /// A wallet's payments in the order of its nonce (item i: the payment made with nonce i),
    /// from `desde`, at most `maximo` of them and never more than MAXIMO_PAGINA; `total` is its
    /// nonce. A page from past the end is empty.
    function pagosDe(address wallet, uint256 desde, uint256 maximo)
        external
        view
        returns (uint256 total, PagoRegistrado[] memory pagos)
    {
        total = cuentas[wallet].pagos;
        pagos = new PagoRegistrado[](_tamanoPagina(desde, maximo, total));
        mapping(uint256 => bytes32) storage hashes = hashesDe[wallet];
        for (uint256 i = 0; i < pagos.length; ++i) {
            bytes32 hashPago = hashes[desde + i];
            Pago memory p = pagosPorHash[hashPago];
            PagoRegistrado memory r = pagos[i];
            r.hashPago = hashPago;
            r.nido = p.nido;
            r.pagadoEn = p.pagadoEn;
            r.estado = p.estado;
            if (p.estado == PAGO_USADO) {
                Entrada storage e = entradasPorWallet[wallet][p.indice];
                r.canasta = e.canasta;
                r.ronda = e.ronda;
            }
        }
    }

    /// A wallet's entries in the order made; pages as `pagosDe`.
    function entradasDe(address wallet, uint256 desde, uint256 maximo)
        external
        view
        returns (uint256 total, EntradaRegistro[] memory entradas)
    {
        total = cuentas[wallet].entradas;
        entradas = new EntradaRegistro[](_tamanoPagina(desde, maximo, total));
        mapping(uint256 => Entrada) storage deEsta = entradasPorWallet[wallet];
        for (uint256 i = 0; i < entradas.length; ++i) {
            Entrada memory e = deEsta[desde + i];
            entradas[i] = EntradaRegistro(e.nido, e.canasta, e.ronda, e.numero, e.bloque, hashesDe[wallet][e.pago]);
        }
    }

    /// A wallet's entries in the order made, each with its block's timestamp and its round's
    /// result (as `resultadoRonda` gives it at the same block); pages as `pagosDe`.
    function historialDe(address wallet, uint256 desde, uint256 maximo)
        external
        view
        returns (uint256 total, EntradaHistorial[] memory entradas)
    {
        total = cuentas[wallet].entradas;
        entradas = new EntradaHistorial[](_tamanoPagina(desde, maximo, total));
        mapping(uint256 => Entrada) storage deEsta = entradasPorWallet[wallet];
        for (uint256 i = 0; i < entradas.length; ++i) {
            Entrada memory e = deEsta[desde + i];
            EntradaHistorial memory h = entradas[i];
            h.nido = e.nido;
            h.canasta = e.canasta;
            h.ronda = e.ronda;
            h.numero = e.numero;
            h.bloque = e.bloque;
            h.hashPago = hashesDe[wallet][e.pago];
            h.tiempo = e.tiempo;
            h.resultado = resultadoRonda(e.nido, e.canasta, e.ronda);
        }
    }

    /// How any round of a basket stands or ended. A round not opened yet reads as filling with
    /// no players.
    function resultadoRonda(uint256 nido, uint256 canasta, uint256 ronda)
        public
        view
        returns (ResultadoRonda memory)
    {
        ResultadoRonda memory r;
        Resultado memory fin = resultados[nido][canasta][ronda];
        if (fin.estado != ESTADO_LLENANDO) {
            r.estado = fin.estado;
            r.jugadores = fin.jugadores;
            r.ganador = fin.ganador;
            r.numero = fin.numero;
            r.bloque = fin.bloque;
            for (uint256 i = 0; i < JUGADORES_POR_CANASTA; ++i) {
                r.destinos[i] = (fin.destinos >> (BITS_DESTINO * i)) & 7;
            }
            return r;
        }
        // Every round before the current one has ended; a later one has not begun.
        Canasta storage c = canastas[nido][canasta];
        if (ronda != c.ronda) return r;
        r.jugadores = c.cantidad;
        if (c.cantidad == JUGADORES_POR_CANASTA) {
            r.estado = ESTADO_SORTEANDO;
            r.bloque = c.solicitadoEnBloque;
        }
        return r;
    }

    function obtenerJugadores(uint256 nido, uint256 canasta) external view returns (address[] memory jugadores) {
        Canasta storage c = canastas[nido][canasta];
        jugadores = new address[](c.cantidad);
        for (uint256 i = 0; i < c.cantidad; ++i) jugadores[i] = c.jugadores[i];
    }

    function jugadoresEnCanasta(uint256 nido, uint256 canasta) external view returns (uint256) {
        return canastas[nido][canasta].cantidad;
    }

    function numeroDeJugador(address wallet, uint256 nido, uint256 canasta) external view returns (uint256) {
        Turno memory t = turnos[wallet][nido][canasta];
        return t.ronda == canastas[nido][canasta].ronda ? t.numero : 0;
    }

    function estadoCanasta(uint256 nido, uint256 canasta)
        external
        view
        returns (uint256 cantidad, bool finalizada, uint256 ronda)
    {
        Canasta storage c = canastas[nido][canasta];
        return (c.cantidad, c.finalizada, c.ronda);
    }

    /// The current round's request (0: none) and its times: first entry, draw asked for.
    function plazosCanasta(uint256 nido, uint256 canasta)
        external
        view
        returns (uint256 solicitudId, uint256 inicio, uint256 solicitadoEn)
    {
        Canasta storage c = canastas[nido][canasta];
        return (_solicitudVigente(c), c.inicio, c.solicitadoEn);
    }

    /// The coordinator that new requests go to (the consumer base's `s_vrfCoordinator`).
    function coordinadorVRF() external view returns (address) {
        return address(s_vrfCoordinator);
    }

    /// The round a request of the current coordinator draws (nido 0: none open).
    function sorteoDeSolicitud(uint256 solicitudId)
        external
        view
        returns (uint256 nido, uint256 canasta, uint256 ronda, address coordinador)
    {
        Sorteo storage s = sorteos[address(s_vrfCoordinator)][solicitudId];
        return (s.nido, s.canasta, s.ronda, address(s_vrfCoordinator));
    }

    /// The round a request of `coordinador` draws (nido 0: none open), and whether it is a test draw.
    function sorteoDe(address coordinador, uint256 solicitudId)
        external
        view
        returns (uint256 nido, uint256 canasta, uint256 ronda, bool prueba)
    {
        Sorteo storage s = sorteos[coordinador][solicitudId];
        return (s.nido, s.canasta, s.ronda, s.prueba);
    }

    /// The current round's coordinator and the first block at which its requested void may run
    /// (0: none requested).
    function anulacionCanasta(uint256 nido, uint256 canasta)
        external
        view
        returns (address coordinador, uint256 anularDesde)
    {
        Canasta storage c = canastas[nido][canasta];
        return (c.coordinador, c.anularDesde);
    }

    // ---- Entry ----

    /// Pays the entry of a nest. `hashSolicitud` is the payer's random request; the payment
    /// hash is derived from it, the payer and the payer's nonce, and announced by HashGenerado.
    function pagarEntrada(uint256 nido, bytes32 hashSolicitud, uint256 nonce)
        external
        payable
        enJuego
        returns (bytes32 hashPago)
    {
        uint256 precio = precioNido(nido);
        require(msg.value == precio, "monto incorrecto");
        Cuenta storage cuenta = cuentas[msg.sender];
        require(nonce == cuenta.pagos, "nonce incorrecto");
        cuenta.pagos = uint64(nonce + 1);
        hashPago = keccak256(abi.encode(address(this), block.chainid, msg.sender, nido, hashSolicitud, nonce));
        hashesDe[msg.sender][nonce] = hashPago;
        pagosPorHash[hashPago] = Pago(msg.sender, uint8(nido), PAGO_SIN_USAR, uint40(block.timestamp), uint40(nonce));
        deuda += precio;
        emit HashGenerado(msg.sender, nido, hashPago);
    }

    /// Enters a basket with an unspent payment hash of that nest. `firma` is the sender's
    /// personal-message signature of keccak256(userId).
    function entrarCanasta(
        string calldata userId,
        bytes calldata firma,
        bytes32 hashPago,
        uint256 nido,
        uint256 canasta
    ) external sinReentrada enJuego {
        require(_firmaValida(userId, firma, msg.sender), "firma no validada");
        Pago memory pago = pagosPorHash[hashPago];
        require(pago.propietario == msg.sender, "hash no pertenece al remitente");
        require(pago.nido == nido, "hash no corresponde al nido");
        require(pago.estado == PAGO_SIN_USAR, "hash ya utilizado");
        require(canasta >= 1 && canasta <= CANASTAS_POR_NIDO, unicode"canasta inválida");

        Canasta storage c = canastas[nido][canasta];
        Turno storage turno = turnos[msg.sender][nido][canasta];
        // Also covers the players of a finished draw that is still listed: they enter again
        // only after someone else has cleared the basket.
        require(turno.numero == 0 || turno.ronda != c.ronda, "jugador ya registrado en la canasta");
        if (c.finalizada) {
            c.finalizada = false;
            c.cantidad = 0;
            c.ronda += 1;
            emit CanastaLimpiada(nido, canasta, c.ronda);
        }
        require(c.cantidad < JUGADORES_POR_CANASTA, "canasta llena: sorteo en curso");

        uint256 numero = uint256(c.cantidad) + 1;
        uint64 ronda = c.ronda;
        if (numero == 1) c.inicio = uint64(block.timestamp);
        c.jugadores[numero - 1] = msg.sender;
        c.cantidad = uint8(numero);
        turno.ronda = ronda;
        turno.numero = uint8(numero);
        Cuenta storage cuenta = cuentas[msg.sender];
        uint256 lugar = cuenta.entradas;
        cuenta.entradas = uint64(lugar + 1);
        entradasPorWallet[msg.sender][lugar] = Entrada(
            uint8(nido), uint8(canasta), uint8(numero), ronda, uint64(block.number), pago.indice, uint40(block.timestamp)
        );
        pagosPorHash[hashPago] = Pago(msg.sender, uint8(nido), PAGO_USADO, pago.pagadoEn, uint40(lugar));
        emit JugadorEntro(nido, canasta, msg.sender, numero);
        emit EntradaRegistrada(nido, canasta, msg.sender, ronda, numero, hashPago);

        if (numero == JUGADORES_POR_CANASTA) _solicitarSorteo(c, nido, canasta);
    }

    /// Asks the current coordinator for the full round's word. A refused request does not undo
    /// the entry: the round then has no request and can be voided after `PLAZO_SORTEO`.
    function _solicitarSorteo(Canasta storage c, uint256 nido, uint256 canasta) private {
        c.solicitadoEn = uint64(block.timestamp);
        c.solicitadoEnBloque = uint40(block.number);
        address coordinador = address(s_vrfCoordinator);
        (bool ok, uint256 solicitudId) = _pedirPalabra();
        // Ids are unique per coordinator; a repeated one must not take over another round's request.
        if (!ok || solicitudId == 0 || sorteos[coordinador][solicitudId].nido != 0 || sorteos[coordinador][solicitudId].prueba) {
            c.solicitudId = 0;
            emit SorteoNoSolicitado(nido, canasta, c.ronda);
            return;
        }
        c.solicitudId = solicitudId;
        c.coordinador = coordinador;
        sorteos[coordinador][solicitudId] = Sorteo(uint64(nido), uint64(canasta), c.ronda, false);
        emit SorteoSolicitado(nido, canasta, c.ronda, solicitudId);
    }

    function _pedirPalabra() private returns (bool ok, uint256 solicitudId) {
        ConfigVRF memory cfg = configVRF;
        try s_vrfCoordinator.requestRandomWords(
            VRFV2PlusClient.RandomWordsRequest({
                keyHash: cfg.keyHash,
                subId: cfg.subId,
                requestConfirmations: cfg.confirmaciones,
                callbackGasLimit: cfg.gasCallback,
                numWords: 1,
                extraArgs: VRFV2PlusClient._argsToBytes(VRFV2PlusClient.ExtraArgsV1({nativePayment: cfg.pagoNativo}))
            })
        ) returns (uint256 id) {
            return (true, id);
        } catch {
            return (false, 0);
        }
    }

    // ---- Draw ----

    /// The coordinator's delivery. Only a coordinator this game has asked may call; a word draws
    /// only the round whose request was made of that very coordinator. Never reverts for them:
    /// a word that draws nothing is reported and dropped, since the coordinator never calls again.
    function rawFulfillRandomWords(uint256 solicitudId, uint256[] calldata palabras) external {
        if (!coordinadorUsado[msg.sender]) revert OnlyCoordinatorCanFulfill(msg.sender, address(s_vrfCoordinator));
        mapping(uint256 => Sorteo) storage deEste = sorteos[msg.sender];
        Sorteo memory s = deEste[solicitudId];
        if (s.prueba) {
            delete deEste[solicitudId];
            coordinadorProbado = msg.sender;
            emit SorteoDePruebaRecibido(msg.sender, solicitudId);
            return;
        }
        if (s.nido == 0 || palabras.length == 0) {
            emit SorteoIgnorado(solicitudId);
            return;
        }
        Canasta storage c = canastas[s.nido][s.canasta];
        if (
            c.ronda != s.ronda || c.solicitudId != solicitudId || c.coordinador != msg.sender
                || c.cantidad != JUGADORES_POR_CANASTA || c.finalizada
        ) {
            delete deEste[solicitudId];
            emit SorteoIgnorado(solicitudId);
            return;
        }
        // From the block its void may run, the round is settled only by the void.
        if (c.anularDesde != 0 && block.number >= c.anularDesde) {
            emit SorteoIgnorado(solicitudId);
            return;
        }
        bool antes = ocupado;
        ocupado = true;
        delete deEste[solicitudId];
        c.finalizada = true;
        c.anularDesde = 0;
        _repartir(s, c.jugadores, palabras[0], solicitudId);
        ocupado = antes;
    }

    function _repartir(Sorteo memory s, address[10] memory jugadores, uint256 palabra, uint256 solicitudId) private {
        uint256 indice = palabra % JUGADORES_POR_CANASTA;
        address ganador = jugadores[indice];
        uint256 precio = precios[s.nido];
        uint256 bote = precio * JUGADORES_POR_CANASTA;
        uint256 premio = (bote * PORCENTAJE_GANADOR) / 100;
        deuda -= bote;
        emit GanadorDeclarado(s.nido, s.canasta, ganador, indice + 1);
        emit SorteoResuelto(s.nido, s.canasta, s.ronda, solicitudId, ganador, indice + 1);
        // Recorded before any wallet is called, as the prize paid; rewritten when it is refused.
        Resultado storage resultado = resultados[s.nido][s.canasta][s.ronda];
        resultado.ganador = ganador;
        resultado.numero = uint8(indice + 1);
        resultado.estado = ESTADO_SORTEADA;
        resultado.jugadores = uint8(JUGADORES_POR_CANASTA);
        resultado.bloque = uint40(block.number);
        resultado.destinos = uint32(uint256(DESTINO_PREMIO_PAGADO) << (BITS_DESTINO * indice));

        if (!_liquidar(ganador, premio, GAS_PREMIO, s, MOTIVO_PREMIO)) {
            // A wallet that refuses the prize with all that gas does not accept payments: the
            // prize goes back as the entries of the other players.
            resultado.destinos = uint32(_reembolsarRonda(s, jugadores, indice, precio));
            premio = precio * (JUGADORES_POR_CANASTA - 1);
        }
        _liquidar(operador, bote - premio, GAS_POR_PAGO, s, MOTIVO_COMISION);
    }

    /// A forfeited prize: every other player's entry back. Returns the round's `destinos`.
    function _reembolsarRonda(Sorteo memory s, address[10] memory jugadores, uint256 indice, uint256 precio)
        private
        returns (uint256 destinos)
    {
        destinos = uint256(DESTINO_PREMIO_PERDIDO) << (BITS_DESTINO * indice);
        for (uint256 i = 0; i < JUGADORES_POR_CANASTA; ++i) {
            if (i == indice) continue;
            uint256 destino = _liquidar(jugadores[i], precio, GAS_POR_PAGO, s, MOTIVO_REEMBOLSO_SORTEO)
                ? DESTINO_REEMBOLSO_PAGADO
                : DESTINO_REEMBOLSO_ACREDITADO;
            destinos |= destino << (BITS_DESTINO * i);
        }
    }

    /// One payment of a draw: sent with `gasPago`, or on refusal reported (`PagoFallido`) and,
    /// except for the prize, credited. Returns whether the wallet took it.
    function _liquidar(address destino, uint256 monto, uint256 gasPago, Sorteo memory s, uint8 motivo)
        private
        returns (bool ok)
    {
        ok = _pagarEnSorteo(destino, monto, gasPago);
        if (ok) {
            if (motivo == MOTIVO_REEMBOLSO_SORTEO) emit Reembolsado(s.nido, s.canasta, destino, monto);
            emit Liquidacion(destino, s.nido, s.canasta, s.ronda, motivo, true, monto);
        } else {
            emit PagoFallido(s.nido, s.canasta, destino, monto);
            if (motivo != MOTIVO_PREMIO) _acreditar(destino, monto, s.nido, s.canasta, s.ronda, motivo);
        }
    }

    // ---- Ways out ----

    /// Gives an unused payment hash's price back to its owner once `PLAZO_HASH` has passed
    /// since the payment; a wallet that refuses it is credited. The hash is spent after it.
    function reembolsarHash(bytes32 hashPago) external sinReentrada {
        Pago storage pago = pagosPorHash[hashPago];
        require(pago.propietario == msg.sender, "hash no pertenece al remitente");
        require(pago.estado == PAGO_SIN_USAR, "hash ya utilizado");
        require(block.timestamp >= uint256(pago.pagadoEn) + PLAZO_HASH, "plazo no cumplido");
        pago.estado = PAGO_REEMBOLSADO;
        uint256 nido = pago.nido;
        uint256 precio = precios[nido];
        deuda -= precio;
        if (_pagar(msg.sender, precio, GAS_POR_PAGO)) {
            emit HashReembolsado(msg.sender, hashPago, precio);
            emit Liquidacion(msg.sender, nido, 0, 0, MOTIVO_HASH, true, precio);
        } else {
            _acreditar(msg.sender, precio, nido, 0, 0, MOTIVO_HASH);
        }
    }

    /// Voids a basket's current round and starts the next one; anyone may call it.
    /// - Below ten players: once `PLAZO_CANASTA` has passed since its first entry.
    /// - Full, its draw unanswered for `PLAZO_SORTEO`: the first call asks for the void
    ///   (`AnulacionSolicitada`) and changes nothing else; a call from `BLOQUES_ANULACION`
    ///   blocks later runs it. A word that lands before that block still draws the round. A full
    ///   round whose request the coordinator refused is voided at the first call.
    /// Every entry is credited to its player in `pagosPendientes`; no wallet is called.
    function reembolsarCanasta(uint256 nido, uint256 canasta) external sinReentrada {
        Canasta storage c = canastas[nido][canasta];
        uint256 cantidad = c.cantidad;
        require(cantidad != 0 && !c.finalizada, "no participa en la ronda");
        uint256 ronda = c.ronda;
        uint256 solicitudId = _solicitudVigente(c);
        if (cantidad == JUGADORES_POR_CANASTA) {
            require(block.timestamp >= uint256(c.solicitadoEn) + PLAZO_SORTEO, "plazo no cumplido");
            if (solicitudId != 0) {
                uint256 desde = c.anularDesde;
                if (desde == 0) {
                    desde = block.number + BLOQUES_ANULACION;
                    c.anularDesde = uint64(desde);
                    emit AnulacionSolicitada(nido, canasta, ronda, solicitudId, desde);
                    return;
                }
                require(block.number >= desde, "plazo no cumplido");
                delete sorteos[c.coordinador][solicitudId];
            }
        } else {
            require(block.timestamp >= uint256(c.inicio) + PLAZO_CANASTA, "plazo no cumplido");
        }
        c.cantidad = 0;
        c.anularDesde = 0;
        c.ronda = uint64(ronda + 1);
        uint256 precio = precioNido(nido);
        deuda -= precio * cantidad;
        resultados[nido][canasta][ronda] = Resultado(
            address(0), 0, ESTADO_ANULADA, uint8(cantidad), uint40(block.number),
            uint32(DESTINOS_ANULADA & ((1 << (BITS_DESTINO * cantidad)) - 1))
        );
        emit CanastaAnulada(nido, canasta, ronda, solicitudId);
        for (uint256 i = 0; i < cantidad; ++i) {
            _acreditar(c.jugadores[i], precio, nido, canasta, ronda, MOTIVO_ENTRADA_ANULADA);
        }
        emit CanastaLimpiada(nido, canasta, ronda + 1);
    }

    /// Withdraws what the sender's wallet was credited, to an address of its choice.
    function retirarPendiente(address payable destino) external sinReentrada {
        uint256 monto = pagosPendientes[msg.sender];
        require(monto > 0, "nada pendiente");
        pagosPendientes[msg.sender] = 0;
        deuda -= monto;
        bool ok;
        // All the gas the sender gives, and no return data copied.
        assembly ("memory-safe") {
            ok := call(gas(), destino, monto, 0, 0, 0, 0)
        }
        require(ok, "pago rechazado");
        emit PendienteRetirado(msg.sender, destino, monto);
    }

    // ---- Owner ----

    function pausar() external onlyOwner {
        pausado = true;
        emit PausaCambiada(true);
    }

    /// Resumes payments and entries; only once a test draw through the current coordinator came back.
    function reanudar() external onlyOwner {
        require(coordinadorProbado == address(s_vrfCoordinator), "sorteo de prueba pendiente");
        pausado = false;
        emit PausaCambiada(false);
    }

    /// Asks the current coordinator for one word with the current settings; it moves no money.
    /// Its arrival (`SorteoDePruebaRecibido`) lets the owner resume the game.
    function probarSorteo() external onlyOwner {
        address coordinador = address(s_vrfCoordinator);
        (bool ok, uint256 solicitudId) = _pedirPalabra();
        require(ok && solicitudId != 0, "solicitud rechazada");
        Sorteo storage s = sorteos[coordinador][solicitudId];
        require(s.nido == 0 && !s.prueba, "solicitud repetida");
        s.prueba = true;
        emit SorteoDePruebaSolicitado(coordinador, solicitudId);
    }

    /// The operator that receives the fees of later draws.
    function fijarOperador(address operador_) external onlyOwner {
        _fijarOperador(operador_);
    }

    /// The VRF parameters of later requests; open requests keep theirs.
    function configurarVRF(ConfigVRF calldata config_) external onlyOwner {
        _configurarVRF(config_);
    }

    /// Announces the coordinator that `instalarCoordinador` may install `ESPERA_COORDINADOR`
    /// from now (replacing any earlier announcement; the zero address withdraws it). Only the
    /// owner: a coordinator cannot repoint the game.
    function setCoordinator(address coordinador) external override onlyOwner {
        coordinadorPropuesto = coordinador;
        uint256 disponibleEn = coordinador == address(0) ? 0 : block.timestamp + ESPERA_COORDINADOR;
        coordinadorDisponibleEn = disponibleEn;
        emit CoordinadorPropuesto(coordinador, disponibleEn);
    }

    /// Installs the announced coordinator once its delay has passed. Later requests go to it;
    /// requests already made stay with the coordinator they were made of. The game pauses until
    /// a test draw through the new coordinator comes back.
    function instalarCoordinador() external onlyOwner {
        address coordinador = coordinadorPropuesto;
        require(coordinador != address(0) && block.timestamp >= coordinadorDisponibleEn, "plazo no cumplido");
        coordinadorPropuesto = address(0);
        coordinadorDisponibleEn = 0;
        s_vrfCoordinator = IVRFCoordinatorV2Plus(coordinador);
        coordinadorUsado[coordinador] = true;
        emit CoordinatorSet(coordinador);
        pausado = true;
        emit PausaCambiada(true);
    }

    // ---- Internals ----

    function _fijarOperador(address operador_) private {
        require(operador_ != address(0), unicode"dirección inválida");
        operador = operador_;
        emit OperadorCambiado(operador_);
    }

    function _configurarVRF(ConfigVRF memory config_) private {
        require(
            config_.gasCallback >= GAS_CALLBACK_MINIMO && config_.gasCallback <= GAS_CALLBACK_MAXIMO,
            "gas de callback fuera de rango"
        );
        require(
            config_.confirmaciones >= CONFIRMACIONES_MINIMAS && config_.confirmaciones <= CONFIRMACIONES_MAXIMAS,
            "confirmaciones insuficientes"
        );
        configVRF = config_;
        emit VRFConfigurado(config_.keyHash, config_.subId, config_.confirmaciones, config_.gasCallback, config_.pagoNativo);
    }

    function _acreditar(address destino, uint256 monto, uint256 nido, uint256 canasta, uint256 ronda, uint8 motivo) private {
        pagosPendientes[destino] += monto;
        deuda += monto;
        emit PagoAcreditado(destino, nido, canasta, ronda, monto);
        emit Liquidacion(destino, nido, canasta, ronda, motivo, false, monto);
    }

    /// Sends with fixed gas and copies no return data, so a receiver can neither stall nor
    /// return-bomb the sender.
    function _pagar(address destino, uint256 monto, uint256 gasPago) private returns (bool ok) {
        assembly ("memory-safe") {
            ok := call(gasPago, destino, monto, 0, 0, 0, 0)
        }
    }

    /// As `_pagar`, but fails without calling when too little gas is left for the payment and
    /// a credit after it, so the draw always completes.
    function _pagarEnSorteo(address destino, uint256 monto, uint256 gasPago) private returns (bool) {
        if (gasleft() < gasPago + RESERVA_CREDITO) return false;
        return _pagar(destino, monto, gasPago);
    }

    /// The current round's request: 0 unless the round is full and undecided and its request
    /// went out.
    function _solicitudVigente(Canasta storage c) private view returns (uint256) {
        return c.cantidad == JUGADORES_POR_CANASTA && !c.finalizada ? c.solicitudId : 0;
    }

    /// How many items a page from `desde` of at most `maximo` holds out of `total`.
    function _tamanoPagina(uint256 desde, uint256 maximo, uint256 total) private pure returns (uint256) {
        if (desde >= total) return 0;
        uint256 resto = total - desde;
        if (maximo > MAXIMO_PAGINA) maximo = MAXIMO_PAGINA;
        return maximo < resto ? maximo : resto;
    }

    function _firmaValida(string calldata userId, bytes calldata firma, address firmante) private pure returns (bool) {
        if (firma.length != 65) return false;
        bytes32 r = bytes32(firma[0:32]);
        bytes32 s = bytes32(firma[32:64]);
        uint8 v = uint8(firma[64]);
        if (v < 27) v += 27;
        if (v != 27 && v != 28) return false;
        // Only the lower half of s: the other half is the same signature mirrored.
        if (uint256(s) > 0x7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0) return false;
        bytes32 mensaje = keccak256(bytes(userId));
        bytes32 digest = keccak256(abi.encodePacked("\x19Ethereum Signed Message:\n32", mensaje));
        address recuperado = ecrecover(digest, v, r, s);
        return recuperado != address(0) && recuperado == firmante;
    }
}
