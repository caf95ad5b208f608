// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

/// A player's wallet turned hostile (its code is put at the player's address by the test).
/// On receiving coin, by `modo`: 0 accepts; 1 refuses; 2 burns all the gas it gets; 3 refuses
/// with a large revert payload; 4 accepts with a large return payload (a return bomb for a
/// caller that copies return data); 5 calls back into `juego` with `llamada`, then accepts.
contract Hostil {
    uint256 public modo;
    address public juego;
    bytes public llamada;

    function configurar(uint256 modo_, address juego_, bytes calldata llamada_) external {
        modo = modo_;
        juego = juego_;
        llamada = llamada_;
    }

    receive() external payable {
        uint256 m = modo;
        if (m == 1) revert();
        if (m == 2) {
            while (true) {}
        }
        if (m == 3) {
            assembly {
                revert(0, 100000)
            }
        }
        if (m == 4) {
            assembly {
                return(0, 100000)
            }
        }
        if (m == 5) {
            (bool ok, ) = juego.call(llamada);
            ok;
        }
    }
}
