// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

import {VRFConsumerBaseV2Plus} from "@chainlink/contracts/src/v0.8/vrf/dev/VRFConsumerBaseV2Plus.sol";
import {VRFV2PlusClient} from "@chainlink/contracts/src/v0.8/vrf/dev/libraries/VRFV2PlusClient.sol";

/// The ten-player draw. A player pays a nest's entry and gets a payment hash; with that hash
/// and the signature of the player's user id the player enters one of the nest's ten baskets
/// and receives a number. The tenth entry asks the VRF coordinator for one random word; its
/// delivery picks the winner, who gets 90 % of the pot, the operator the other 10 %.
/// When the winner's wallet refuses the prize the other players get their entries back.
///
/// Every coin has a way out that no pause blocks: an unused payment hash can be refunded by its
/// owner after `PLAZO_HASH`; a basket that stays below ten players for `PLAZO_CANASTA`, or whose
/// draw goes unanswered for `PLAZO_SORTEO`, can be refunded whole by any of its players; a
/// payment a wallet refuses is credited to `pagosPendientes` for it to withdraw.
/// The owner (two-step, meant to be a multisig) can pause new payments and entries, set the
/// VRF parameters and the operator of future fees; no owner function moves players' funds.
contract Zumbelo is VRFConsumerBaseV2Plus {
    uint256 public constant JUGADORES_POR_CANASTA = 10;
    uint256 public constant CANASTAS_POR_NIDO = 10;
    uint256 public constant PORCENTAJE_GANADOR = 90;
    /// Gas handed to each payment, so that a receiving contract cannot stall the draw.
    uint256 public constant GAS_POR_PAGO = 50_000;
    /// Gas kept back before each payment of the draw, so a credit can always follow it.
    uint256 private constant RESERVA_CREDITO = 40_000;
    /// The draw's callback gas: at least 1.3 times its measured worst case (all eleven payees
    /// refusing by burning their gas, every refusal credited: 1 020 201 gas), at most what the
    /// coordinator allows.
    uint32 public constant GAS_CALLBACK_MINIMO = 1_330_000;
    uint32 public constant GAS_CALLBACK_MAXIMO = 2_500_000;
    /// Block confirmations the coordinator waits for before answering (its minimum on BSC is 3).
    uint16 public constant CONFIRMACIONES_MINIMAS = 3;
    uint256 public constant PLAZO_HASH = 7 days;
    uint256 public constant PLAZO_CANASTA = 7 days;
    uint256 public constant PLAZO_SORTEO = 24 hours;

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
        // The round's one valid request (0: none).
        uint256 solicitudId;
    }

    struct Sorteo {
        uint64 nido;
        uint64 canasta;
        uint64 ronda;
        // The coordinator asked: only it may answer.
        address coordinador;
    }

    struct Pago {
        address propietario;
        uint8 nido;
        bool usado;
        bool reembolsado;
        uint64 pagadoEn;
    }

    struct ConfigVRF {
        bytes32 keyHash;
        uint256 subId;
        uint16 confirmaciones;
        uint32 gasCallback;
        bool pagoNativo;
    }

    address public operador;
    bool public pausado;
    /// What the contract owes: unused payment hashes, entries of open rounds and pending credits.
    /// The balance never falls below it.
    uint256 public deuda;
    ConfigVRF public configVRF;

    uint256[4] private precios;
    mapping(address => uint256) private nonces;
    mapping(bytes32 => Pago) private pagos;
    mapping(uint256 => mapping(uint256 => Canasta)) private canastas;
    // nest => basket => round => player => number (1 to 10; 0 when not in that round)
    mapping(uint256 => mapping(uint256 => mapping(uint256 => mapping(address => uint256)))) private numeros;

    /// Open randomness requests by id.
    mapping(uint256 => Sorteo) public sorteoDeSolicitud;
    /// Payments that a wallet refused, kept for it to withdraw.
    mapping(address => uint256) public pagosPendientes;
    // Held while an entry, a draw, a refund or a withdrawal runs: a paid wallet cannot call back in.
    bool transient private ocupado;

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

    /// The tenth entry asked for the round's draw.
    event SorteoSolicitado(uint256 indexed nido, uint256 indexed canasta, uint256 ronda, uint256 solicitudId);
    /// The round's draw was delivered: its winner (player number `numero`).
    event SorteoResuelto(
        uint256 indexed nido, uint256 indexed canasta, uint256 indexed ronda, uint256 solicitudId,
        address ganador, uint256 numero
    );
    /// A delivered word that draws nothing (unknown, stale or late request); nothing changed.
    event SorteoIgnorado(uint256 indexed solicitudId);
    /// A payment the wallet refused, credited to it in `pagosPendientes`.
    event PagoAcreditado(address indexed destinatario, uint256 indexed nido, uint256 indexed canasta, uint256 ronda, uint256 monto);
    /// A round refunded whole (stalled below ten players, or its draw unanswered); its request is void.
    event CanastaAnulada(uint256 indexed nido, uint256 indexed canasta, uint256 indexed ronda, uint256 solicitudId);
    /// A player's entry given back by a voided round.
    event EntradaDevuelta(uint256 indexed nido, uint256 indexed canasta, address indexed jugador, uint256 ronda, uint256 monto);
    /// An unused payment hash refunded to its owner.
    event HashReembolsado(address indexed pagador, bytes32 hashPago, uint256 monto);
    event PendienteRetirado(address indexed titular, address destino, uint256 monto);
    event PausaCambiada(bool pausado);
    event OperadorCambiado(address operador);
    event VRFConfigurado(bytes32 keyHash, uint256 subId, uint16 confirmaciones, uint32 gasCallback, bool pagoNativo);

    constructor(address coordinador_, address operador_, ConfigVRF memory config_) VRFConsumerBaseV2Plus(coordinador_) {
        _fijarOperador(operador_);
        _configurarVRF(config_);
        precios[1] = 0.01 ether;
        precios[2] = 0.02 ether;
        precios[3] = 0.03 ether;
    }

    // ---- Views (constant cost: no loop runs over more than ten places) ----

    function precioNido(uint256 nido) public view returns (uint256) {
        require(nido >= 1 && nido <= 3, unicode"nido inválido");
        return precios[nido];
    }

    function obtenerNonce(address wallet) external view returns (uint256) {
        return nonces[wallet];
    }

    /// True once a payment hash has been spent: used to enter a basket, or refunded.
    function hashesUsados(bytes32 hashPago) external view returns (bool) {
        return pagos[hashPago].usado;
    }

    /// Wallet that paid for a payment hash (zero for a hash this contract never issued).
    function propietarioHash(bytes32 hashPago) external view returns (address) {
        return pagos[hashPago].propietario;
    }

    /// Nest a payment hash was paid for.
    function nidoDeHash(bytes32 hashPago) external view returns (uint256) {
        return pagos[hashPago].nido;
    }

    /// When a payment hash was paid for, and whether it was refunded (then also used).
    function estadoHash(bytes32 hashPago) external view returns (uint256 pagadoEn, bool reembolsado) {
        Pago storage p = pagos[hashPago];
        return (p.pagadoEn, p.reembolsado);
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
        return numeros[nido][canasta][canastas[nido][canasta].ronda][wallet];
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
        return (c.solicitudId, c.inicio, c.solicitadoEn);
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
        require(nonce == nonces[msg.sender], "nonce incorrecto");
        nonces[msg.sender] = nonce + 1;
        hashPago = keccak256(abi.encode(address(this), block.chainid, msg.sender, nido, hashSolicitud, nonce));
        pagos[hashPago] = Pago(msg.sender, uint8(nido), false, false, uint64(block.timestamp));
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
        Pago storage pago = pagos[hashPago];
        require(pago.propietario == msg.sender, "hash no pertenece al remitente");
        require(pago.nido == nido, "hash no corresponde al nido");
        require(!pago.usado, "hash ya utilizado");
        require(canasta >= 1 && canasta <= CANASTAS_POR_NIDO, unicode"canasta inválida");

        Canasta storage c = canastas[nido][canasta];
        // Also covers the players of a finished draw that is still listed: they enter again
        // only after someone else has cleared the basket.
        require(numeros[nido][canasta][c.ronda][msg.sender] == 0, "jugador ya registrado en la canasta");
        if (c.finalizada) {
            c.finalizada = false;
            c.cantidad = 0;
            c.ronda += 1;
            emit CanastaLimpiada(nido, canasta, c.ronda);
        }
        require(c.cantidad < JUGADORES_POR_CANASTA, "canasta llena: sorteo en curso");

        pago.usado = true;
        uint256 numero = uint256(c.cantidad) + 1;
        if (numero == 1) c.inicio = uint64(block.timestamp);
        c.jugadores[c.cantidad] = msg.sender;
        c.cantidad = uint8(numero);
        numeros[nido][canasta][c.ronda][msg.sender] = numero;
        emit JugadorEntro(nido, canasta, msg.sender, numero);

        if (numero == JUGADORES_POR_CANASTA) {
            ConfigVRF memory cfg = configVRF;
            uint256 solicitudId = s_vrfCoordinator.requestRandomWords(
                VRFV2PlusClient.RandomWordsRequest({
                    keyHash: cfg.keyHash,
                    subId: cfg.subId,
                    requestConfirmations: cfg.confirmaciones,
                    callbackGasLimit: cfg.gasCallback,
                    numWords: 1,
                    extraArgs: VRFV2PlusClient._argsToBytes(VRFV2PlusClient.ExtraArgsV1({nativePayment: cfg.pagoNativo}))
                })
            );
            // Ids are unique per coordinator; one from a new coordinator must not revive an old round.
            require(sorteoDeSolicitud[solicitudId].nido == 0, "solicitud repetida");
            c.solicitudId = solicitudId;
            c.solicitadoEn = uint64(block.timestamp);
            sorteoDeSolicitud[solicitudId] = Sorteo(uint64(nido), uint64(canasta), c.ronda, address(s_vrfCoordinator));
            emit SorteoSolicitado(nido, canasta, c.ronda, solicitudId);
        }
    }

    // ---- Draw ----

    /// The coordinator's delivery. Never reverts: a word that draws nothing is reported and
    /// dropped, since the coordinator never calls again.
    function fulfillRandomWords(uint256 solicitudId, uint256[] calldata palabras) internal override {
        Sorteo memory s = sorteoDeSolicitud[solicitudId];
        if (s.nido == 0 || palabras.length == 0) {
            emit SorteoIgnorado(solicitudId);
            return;
        }
        Canasta storage c = canastas[s.nido][s.canasta];
        // An id of another coordinator says nothing about this round's own request.
        if (s.coordinador != msg.sender) {
            emit SorteoIgnorado(solicitudId);
            return;
        }
        if (
            c.ronda != s.ronda || c.solicitudId != solicitudId
                || c.cantidad != JUGADORES_POR_CANASTA || c.finalizada
        ) {
            delete sorteoDeSolicitud[solicitudId];
            emit SorteoIgnorado(solicitudId);
            return;
        }
        bool antes = ocupado;
        ocupado = true;
        delete sorteoDeSolicitud[solicitudId];
        c.finalizada = true;
        c.solicitudId = 0;

        address[10] memory jugadores = c.jugadores;
        uint256 indice = palabras[0] % JUGADORES_POR_CANASTA;
        address ganador = jugadores[indice];
        uint256 precio = precioNido(s.nido);
        uint256 bote = precio * JUGADORES_POR_CANASTA;
        uint256 premio = (bote * PORCENTAJE_GANADOR) / 100;
        deuda -= bote;
        emit GanadorDeclarado(s.nido, s.canasta, ganador, indice + 1);
        emit SorteoResuelto(s.nido, s.canasta, s.ronda, solicitudId, ganador, indice + 1);

        if (!_pagarEnSorteo(ganador, premio)) {
            emit PagoFallido(s.nido, s.canasta, ganador, premio);
            // The prize goes back as the entries of the other players.
            for (uint256 i = 0; i < JUGADORES_POR_CANASTA; ++i) {
                if (i == indice) continue;
                address jugador = jugadores[i];
                if (_pagarEnSorteo(jugador, precio)) {
                    emit Reembolsado(s.nido, s.canasta, jugador, precio);
                } else {
                    emit PagoFallido(s.nido, s.canasta, jugador, precio);
                    _acreditar(jugador, precio, s.nido, s.canasta, s.ronda);
                }
            }
            premio = precio * (JUGADORES_POR_CANASTA - 1);
        }
        uint256 comision = bote - premio;
        address op = operador;
        if (!_pagarEnSorteo(op, comision)) {
            emit PagoFallido(s.nido, s.canasta, op, comision);
            _acreditar(op, comision, s.nido, s.canasta, s.ronda);
        }
        ocupado = antes;
    }

    // ---- Ways out ----

    /// Gives an unused payment hash's price back to its owner once `PLAZO_HASH` has passed
    /// since the payment. The hash is spent after it.
    function reembolsarHash(bytes32 hashPago) external sinReentrada {
        Pago storage pago = pagos[hashPago];
        require(pago.propietario == msg.sender, "hash no pertenece al remitente");
        require(!pago.usado, "hash ya utilizado");
        require(block.timestamp >= uint256(pago.pagadoEn) + PLAZO_HASH, "plazo no cumplido");
        pago.usado = true;
        pago.reembolsado = true;
        uint256 precio = precioNido(pago.nido);
        deuda -= precio;
        emit HashReembolsado(msg.sender, hashPago, precio);
        if (!_pagar(msg.sender, precio)) _acreditar(msg.sender, precio, pago.nido, 0, 0);
    }

    /// Refunds every player of a basket's current round and starts the next one, when the round
    /// has stayed below ten players for `PLAZO_CANASTA` since its first entry, or its draw has gone
    /// unanswered for `PLAZO_SORTEO`. Its request is void: a late word draws nothing. Only a
    /// player of the round may call it.
    function reembolsarCanasta(uint256 nido, uint256 canasta) external sinReentrada {
        Canasta storage c = canastas[nido][canasta];
        uint256 ronda = c.ronda;
        require(numeros[nido][canasta][ronda][msg.sender] != 0 && !c.finalizada, "no participa en la ronda");
        uint256 cantidad = c.cantidad;
        uint256 solicitudId = c.solicitudId;
        if (cantidad == JUGADORES_POR_CANASTA) {
            require(block.timestamp >= uint256(c.solicitadoEn) + PLAZO_SORTEO, "plazo no cumplido");
            delete sorteoDeSolicitud[solicitudId];
        } else {
            require(block.timestamp >= uint256(c.inicio) + PLAZO_CANASTA, "plazo no cumplido");
        }
        address[10] memory jugadores = c.jugadores;
        c.cantidad = 0;
        c.solicitudId = 0;
        c.ronda = uint64(ronda + 1);
        uint256 precio = precioNido(nido);
        deuda -= precio * cantidad;
        emit CanastaAnulada(nido, canasta, ronda, solicitudId);
        for (uint256 i = 0; i < cantidad; ++i) {
            if (_pagar(jugadores[i], precio)) {
                emit EntradaDevuelta(nido, canasta, jugadores[i], ronda, precio);
            } else {
                _acreditar(jugadores[i], precio, nido, canasta, ronda);
            }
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

    function reanudar() external onlyOwner {
        pausado = false;
        emit PausaCambiada(false);
    }

    /// The operator that receives the fees of later draws.
    function fijarOperador(address operador_) external onlyOwner {
        _fijarOperador(operador_);
    }

    /// The VRF parameters of later requests; open requests keep theirs.
    function configurarVRF(ConfigVRF calldata config_) external onlyOwner {
        _configurarVRF(config_);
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
        require(config_.confirmaciones >= CONFIRMACIONES_MINIMAS, "confirmaciones insuficientes");
        configVRF = config_;
        emit VRFConfigurado(config_.keyHash, config_.subId, config_.confirmaciones, config_.gasCallback, config_.pagoNativo);
    }

    function _acreditar(address destino, uint256 monto, uint256 nido, uint256 canasta, uint256 ronda) private {
        pagosPendientes[destino] += monto;
        deuda += monto;
        emit PagoAcreditado(destino, nido, canasta, ronda, monto);
    }

    /// Sends with fixed gas and copies no return data, so a receiver can neither stall nor
    /// return-bomb the sender.
    function _pagar(address destino, uint256 monto) private returns (bool ok) {
        uint256 gasPago = GAS_POR_PAGO;
        assembly ("memory-safe") {
            ok := call(gasPago, destino, monto, 0, 0, 0, 0)
        }
    }

    /// As `_pagar`, but fails without calling when too little gas is left for the payment and
    /// a credit after it, so the draw always completes.
    function _pagarEnSorteo(address destino, uint256 monto) private returns (bool) {
        if (gasleft() < GAS_POR_PAGO + RESERVA_CREDITO) return false;
        return _pagar(destino, monto);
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
